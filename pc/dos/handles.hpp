// The functions on handles, whatever the handle leads to: close (3Eh), read (3Fh), write (40h),
// seek (42h), IOCTL (44h), duplicate (45h, 46h), and the checks of 5Ch and 68h. Each goes
// through the file table to the entry's device.
#pragma once

#include "dos/call.hpp"
#include "dos/drives.hpp"
#include "dos/file_table.hpp"
#include "dos/kernel.hpp"

namespace pc::dos {

class Handles {
public:
    Handles(Kernel& kernel, FileTable& table, const Drives& drives) : kernel_(kernel), table_(table), drives_(drives) {}
    FramePool& frame_pool() { return kernel_.frame_pool(); }

    void fn_close(Call& c);  // 3Eh
    Task<void> fn_read(Call& c);  // 3Fh
    Task<void> fn_write(Call& c);  // 40h
    void fn_seek(Call& c);  // 42h
    void fn_ioctl(Call& c);  // 44h
    void fn_duplicate(Call& c);  // 45h
    void fn_force_duplicate(Call& c);  // 46h
    void fn_check(Call& c);  // 5Ch lock, 68h commit: a valid handle is all they need

private:
    Kernel& kernel_;
    FileTable& table_;
    const Drives& drives_;
};

}  // namespace pc::dos
