// Files and directories on the drives: create, open and the device names among them, delete,
// attributes, rename, date and time, the directory functions and the drive functions, each with
// DOS's error codes; and DiskFile, the device a handle on a file of a drive leads to (its reads,
// writes and seeks on the host file). An open file is its DOS name, host path, position and mode
// in the file table; the host file is only where the bytes are, opened again from its path when
// a snapshot is taken back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/call.hpp"
#include "dos/drives.hpp"
#include "dos/file_table.hpp"
#include "dos/kernel.hpp"

namespace pc::dos {

class Clock;

class DiskFile final : public Device {
public:
    DiskFile(Kernel& kernel, Drives& drives, Clock& clock, DiskUse& disk)
        : Device(kernel.frame_pool()), kernel_(kernel), drives_(drives), clock_(clock), disk_(disk) {}

    std::uint16_t info(const OpenFile& f) const override;
    bool is_file() const override { return true; }
    Task<std::optional<std::uint8_t>> peek(Call& c, OpenFile& f) override;
    Task<std::uint8_t> take(Call& c, OpenFile& f) override;
    Task<void> put(Call& c, OpenFile& f, std::uint8_t byte, bool cooked) override;
    Task<std::uint16_t> read(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    Task<std::uint16_t> write(Call& c, OpenFile& f, Buffer at, std::uint16_t count) override;
    std::uint32_t seek(Call& c, OpenFile& f, std::uint8_t whence, std::int32_t offset) override;
    bool input_ready(const OpenFile& f) const override { return byte_at(f).has_value(); }
    // The directory entry gets its date and time (what 57h set, or now when the file was
    // written), as DOS writes it at close.
    void release(OpenFile& f) override;

    // The bytes at the file's position into guest memory at segment:offset, or from there into
    // the file; how many went (fewer at the end of the file, or when the disk is full). An error
    // is set on the call.
    std::uint16_t read_into(Call& c, OpenFile& f, std::uint16_t segment, std::uint16_t offset, std::uint16_t count);
    std::uint16_t write_from(Call& c, OpenFile& f, std::uint16_t segment, std::uint16_t offset, std::uint16_t count);
    // A file DOS has written to or stamped: its entry in the directory's listing is looked up again.
    void changed(const OpenFile& f);

private:
    std::optional<std::uint8_t> byte_at(const OpenFile& f) const;

    Kernel& kernel_;
    Drives& drives_;
    Clock& clock_;
    DiskUse& disk_;
};

// What a run may still add to its drives (DiskUse), as the functions that grow files and make
// entries ask for it.
// How many of `wanted` bytes written at `position` into a file of `size` bytes fit in what the
// run may still add; charges what the file then grows by, notes what did not fit.
std::uint64_t disk_room(DiskUse& disk, std::uint64_t position, std::uint64_t size, std::uint64_t wanted);
// Room for a new file or directory (charged once it is made), or none, noted as refused.
bool entry_room(DiskUse& disk);

class Files {
public:
    Files(Kernel& kernel, FileTable& table, Drives& drives, Clock& clock, DiskUse& disk)
        : kernel_(kernel), table_(table), drives_(drives), clock_(clock), disk_(disk) {}

    // A path from the caller. Wildcards in the last component are let through for the function
    // to refuse with its own error code.
    Drives::Path resolve_arg(std::uint16_t segment, std::uint16_t offset, Drives::Rules rules = {}) const;
    // A drive that is not there is a path that is not found, for the handle functions.
    static std::uint8_t drive_error(std::uint8_t code);

    // Opens (or makes) what a resolved path names for a handle of the current process; the
    // handle, or FFFFh with the error set on the call.
    std::uint16_t open_path(Call& c, const Drives::Path& path, std::uint8_t mode, bool create, bool exclusive,
                            std::uint8_t attributes);
    // The file (not a device) a resolved path names, opened (or made) as an entry that no table
    // holds yet: the handle functions put it in the file table, the FCB functions in theirs.
    // `for_handle`: the process must have a free handle and the file table room. Nothing, with
    // the error set on the call, when it cannot be.
    std::optional<OpenFile> open_file(Call& c, const Drives::Path& path, std::uint8_t mode, bool create, bool exclusive,
                                      std::uint8_t attributes, bool for_handle, bool retried = false);
    // Bookkeeping of a file removed or renamed by another unit (the FCB functions), as this one does.
    void removed(const Call& c, const Drives::Path& path) { unmade(c, path); }
    void renamed(const Call& c, const Drives::Path& from, const Drives::Path& to) {
        unmade(c, from);
        made(c, to);
    }
    // A device by its name (from any directory, with any extension): a handle on its entry.
    std::uint16_t open_device(Call& c, std::string_view device);

    void fn_create(Call& c);  // 3Ch
    void fn_create_new(Call& c);  // 5Bh
    void fn_create_temporary(Call& c);  // 5Ah
    void fn_open(Call& c);  // 3Dh
    void fn_extended_open(Call& c);  // 6Ch
    void fn_delete(Call& c);  // 41h
    void fn_attributes(Call& c);  // 43h
    void fn_rename(Call& c);  // 56h
    void fn_file_stamp(Call& c);  // 57h
    void fn_make_directory(Call& c);  // 39h
    void fn_remove_directory(Call& c);  // 3Ah
    void fn_change_directory(Call& c);  // 3Bh
    void fn_current_directory(Call& c);  // 47h
    void fn_select_drive(Call& c);  // 0Eh
    void fn_current_drive(Call& c);  // 19h

    // After a snapshot is taken back: each open disk file's host file, opened again by its path.
    void reopen();

    // A drive's host figures in DOS's terms, as a DOS 5 disk can show them.
    struct DiskFigures {
        std::uint16_t sectors_per_cluster, clusters, free_clusters;
    };
    DiskFigures disk_figures(Volume& volume) const;
    // The free space a drive shows: what the host has free and the run may still add (none on a
    // read-only drive).
    std::uint64_t free_bytes(Volume& volume) const;


    template <class A>
    void fields(A& a) {
        a(temp_serial_);
    }

private:
    void create_file(Call& c, bool exclusive);
    // What a call did to a directory it resolved a path in, kept in the directory's listing: on
    // success the entry it made or removed; after a failure, the host's word is taken again.
    void made(const Call& c, const Drives::Path& path);
    void unmade(const Call& c, const Drives::Path& path);

    Kernel& kernel_;
    FileTable& table_;
    Drives& drives_;
    Clock& clock_;
    DiskUse& disk_;
    std::uint16_t temp_serial_ = 0;  // for 5Ah's names
};

}  // namespace pc::dos
