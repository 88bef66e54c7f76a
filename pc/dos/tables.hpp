// DOS's tables in guest memory, where programs find them: the list of lists of 52h (the first
// memory control block at -2, the drive parameter blocks, the system file table, the CLOCK$ and
// CON devices, the disk buffers, the current directory structures, LASTDRIVE, and the NUL device
// whose header begins the device chain), as MS-DOS 3.1-5 lay it out (2.x: its own shorter one);
// and the swappable data area of 5D06h. DOS keeps what they say on the host side (the file
// table, the drives, the kernel); these are copies it brings up to date as calls change it, so a
// program that reads them (a memory map, a list of open files, a TSR) sees what DOS has.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dos/drives.hpp"
#include "dos/file_table.hpp"
#include "dos/kernel.hpp"
#include "fatview/fat_view.hpp"

namespace pc::dos {

class Files;
class Processes;

class Tables {
public:
    Tables(Kernel& kernel, FileTable& table, Drives& drives, const Files& files, const Processes& processes)
        : kernel_(kernel), table_(table), drives_(drives), files_(files), processes_(processes) {}

    // Lays the tables out (after DOS's device headers) and fills them.
    void install();
    // After a call: what it may have changed. `function`: the call's number (the handle I/O
    // functions move a file's position; 0Eh and 3Bh the current drive and directories).
    void sync(std::uint8_t function);
    // Everything is written again at the next sync (a snapshot was taken back).
    void invalidate() { sft_written_ = ~0u, cds_.clear(); }

    // 52h's ES:BX: the list of lists, in DOS's data segment.
    std::uint16_t lists() const;
    // Where a drive's media byte is (in its DPB), for 1Bh and 1Ch; 0 when the drive has none.
    std::uint16_t media_byte(int drive) const;
    // A drive's DPB in DOS's data segment (1Fh, 32h); 0 when the drive has none.
    std::uint16_t dpb_of(int drive) const;
    // A drive's DPB says what `geometry` does (the volume INT 25h reads).
    void describe(int drive, const fatview::Geometry& geometry);

private:
    void write_lists();
    void write_dpbs();
    void write_dpb(std::size_t index, const fatview::Geometry& geometry);
    void write_dpb_directory(std::size_t index);
    // Where the DPBs are and how long each is: DOS 2's hold the current directory's text, and
    // lie where DOS 3's current directory structures go.
    std::uint16_t dpb_base() const;
    std::uint16_t dpb_end() const;
    std::uint16_t dpb_size() const;
    bool dos2() const;
    void write_sft();
    void write_cds();
    void write_sda();
    // Writes into DOS's segment at `offset` those of `bytes` that differ from what is there: the
    // copies are brought up to date after every call, and mostly nothing in them has changed.
    void bring_up_to_date(std::uint16_t offset, std::span<const std::uint8_t> bytes);
    static constexpr std::uint16_t kLongestSftEntry = 0x3B;
    std::uint16_t sft_entry_size() const { return kernel_.version_at_least(4) ? kLongestSftEntry : 0x35; }
    std::uint16_t cds_entry_size() const { return kernel_.version_at_least(4) ? 0x58 : 0x51; }

    Kernel& kernel_;
    FileTable& table_;
    Drives& drives_;
    const Files& files_;
    const Processes& processes_;
    std::vector<int> dpb_drives_;  // the drives with a DPB, in the chain's order
    unsigned sft_written_ = ~0u;  // the file table's count of changes when its copy was written
    std::vector<std::string> cds_;  // the current directories the copy holds
};

}  // namespace pc::dos
