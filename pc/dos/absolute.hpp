// Absolute disk access, INT 25h (read) and INT 26h (write), as DOS 2-3 give them (and DOS 4's
// packet form, CX = FFFFh, for a volume past 65535 sectors): AL the drive (0 = A:), CX sectors
// from DX into DS:BX; CF and AX on failure, AH as the BIOS reports it and AL as INT 24h would
// get it; the caller's flags left on the stack (the ROM returns with RETF).
//
// A drive has no sectors (a host directory, a drive in memory), so each is shown as the FAT
// volume its files and directories make (fatview/fat_view.hpp), read through DOS's own listings
// (the names DOS shows, the entries it lets programs see) and its volume (file data, confined as
// handle access is). The layout is kept per drive and worked out again once DOS or the host
// changed the drive. The drive's DPB (1Fh, 32h), 1Bh/1Ch's figures and media byte and 36h's
// free space come from the same geometry, and FCB searches give each entry the first cluster the
// view has for it.
//
// Writes are refused as on a write-protected disk: nothing on the host changes through sectors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/drives.hpp"
#include "dos/kernel.hpp"
#include "fatview/fat_view.hpp"

namespace pc::dos {

class Files;

class Absolute {
public:
    Absolute(Kernel& kernel, Drives& drives, Files& files);
    ~Absolute();
    Absolute(const Absolute&) = delete;
    Absolute& operator=(const Absolute&) = delete;

    // INT 25h and INT 26h on the caller's registers.
    void read();
    void write();
    // The drive's geometry, its layout worked out first when it is not current; nothing when
    // there is no such drive.
    const fatview::Geometry* geometry(int drive);
    // A drive's layout is current when a program asked for its geometry since DOS or the host last
    // changed it (a search does not work one out of its own accord). Before a search: the layout
    // worked out again if it is current but not kept (a snapshot was taken back), so the search
    // finds what it found the first time. Call it before taking a listing: it reads listings.
    void bring_back(int drive);
    // The first cluster of an entry, as the drive's current layout has it (0 without one).
    std::uint16_t first_cluster(int drive, const std::string& host_dir, const dosname::Fcb& name) const;
    // Whether a search is to find an entry: not when the drive's layout is current and left it out
    // (a program reading the disk by sector would find it nowhere, and DOS 1's CHKDSK "corrects"
    // the size of a file with no clusters to nothing).
    bool shows(int drive, const std::string& host_dir, const dosname::Fcb& name) const;
    // Bytes of the drive's first FAT (DOS 1 keeps it in memory, where 1Bh/1Ch point).
    void fat_bytes(int drive, std::uint32_t offset, std::span<std::uint8_t> into);

    // For snapshots: which layouts were current (the layouts themselves are worked out again
    // from the drives, which no snapshot holds and none may have changed since).
    template <class A>
    void fields(A& a) {
        for (auto& at : built_at_) a(at);
        if (a.reading())
            for (auto& v : views_) v.reset();
    }

private:
    class DriveSource;
    struct View {
        std::uint64_t changes = 0;  // the drives' count of changes it was worked out at
        fatview::Layout layout;
    };
    View* view(int drive);
    const View* current(int drive) const;
    fatview::Limits limits(int drive) const;
    void fail(std::uint16_t ax, const std::string& why);

    Kernel& kernel_;
    Drives& drives_;
    Files& files_;
    std::unique_ptr<DriveSource> source_;
    std::vector<std::optional<View>> views_;  // by drive
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};
    // By drive, the drives' count of changes when its layout was last worked out.
    std::array<std::uint64_t, 26> built_at_ = filled(kNever);
    static constexpr std::array<std::uint64_t, 26> filled(std::uint64_t v) {
        std::array<std::uint64_t, 26> a{};
        a.fill(v);
        return a;
    }
};

}  // namespace pc::dos
