#include "dos/absolute.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "dos/files.hpp"

namespace pc::dos {

namespace {

// AH as the BIOS reports it, AL as INT 24h gets it.
constexpr std::uint16_t kWriteProtected = 0x0300;
constexpr std::uint16_t kUnknownUnit = 0x0201;
constexpr std::uint16_t kSectorNotFound = 0x0408;
constexpr std::uint16_t kGeneralFailure = 0x020C;
constexpr std::uint16_t kUseThePacket = 0x0207;  // DOS 4: a drive past 65535 sectors needs CX = FFFFh

std::string join_key(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace

// The drive's tree as DOS shows it: DOS's listings (8.3 names, attributes, what the drive lets
// programs see) and its volume for the data, one file kept open between reads.
class Absolute::DriveSource : public fatview::Source {
public:
    DriveSource(Drives& drives, const Kernel& kernel) : drives_(drives), kernel_(kernel) {}
    void set_drive(int drive) {
        if (drive != drive_) file_.reset(), key_.clear();
        drive_ = drive;
    }
    void forget() { file_.reset(), key_.clear(); }

    std::vector<fatview::Item> list(const std::string& directory) override {
        std::vector<fatview::Item> items;
        const Drives::Entries& entries = drives_.entries_of(drive_, directory);
        items.reserve(entries.size());
        // DOS 1's entries have neither the archive nor the read-only bit (as its FCB searches show them).
        const std::uint8_t kept = kernel_.version_at_least(2) ? 0xFF : attr::kHidden | attr::kSystem | attr::kDirectory;
        for (const auto& [name, e] : entries)
            items.push_back({name, static_cast<std::uint8_t>(e.attributes & kept), e.size, e.stamp.time, e.stamp.date,
                             join_key(directory, e.host)});
        return items;
    }

    std::int64_t read(const std::string& file, std::uint64_t offset, std::span<std::uint8_t> into) override {
        if (!file_ || key_ != file) {
            Volume* volume = drives_.volume(drive_);
            if (!volume) return -1;
            auto opened = volume->open(file, Volume::OpenMode{});
            if (!opened.ok()) return -1;
            file_ = std::move(opened.value);
            key_ = file;
        }
        return file_->read(offset, into);
    }

private:
    Drives& drives_;
    const Kernel& kernel_;
    int drive_ = -1;
    std::string key_;
    std::shared_ptr<VolumeFile> file_;
};

Absolute::Absolute(Kernel& kernel, Drives& drives, Files& files)
    : kernel_(kernel),
      drives_(drives),
      files_(files),
      source_(std::make_unique<DriveSource>(drives, kernel)),
      views_(26) {}

Absolute::~Absolute() = default;

fatview::Limits Absolute::limits(int drive) const {
    fatview::Limits l;
    Volume* volume = drives_.volume(drive);
    l.free_bytes = volume ? files_.free_bytes(*volume) : 0;
    if (!kernel_.version_at_least(2)) {  // DOS 1: the root's files, a FAT that fits in memory
        l.fat16 = false;
        l.subdirectories = false;
        l.most_clusters = static_cast<std::uint16_t>(dosmem::kDos1FatBytes * 2 / 3 - 2);
    } else if (!kernel_.version_at_least(3)) {
        l.fat16 = false;  // DOS 2 reads every FAT as FAT12
    }
    if (kernel_.version_at_least(4)) l.most_sectors = 0xFFFFFFFF;
    return l;
}

Absolute::View* Absolute::view(int drive) {
    if (drive < 0 || drive >= static_cast<int>(views_.size()) || !drives_.exists(drive)) return nullptr;
    std::optional<View>& v = views_[static_cast<std::size_t>(drive)];
    if (!v || v->changes != drives_.changes()) {
        source_->set_drive(drive);
        source_->forget();
        fatview::Layout layout = fatview::Layout::build(*source_, limits(drive));
        v = View{drives_.changes(), std::move(layout)};
        // The same layout again after a snapshot was taken back is no news.
        const bool again = built_at_[static_cast<std::size_t>(drive)] == drives_.changes();
        built_at_[static_cast<std::size_t>(drive)] = drives_.changes();
        Trace& trace = kernel_.host().trace();
        if (trace.enabled() && !again) {
            const fatview::Geometry& g = v->layout.geometry();
            trace.log(kernel_.host().instructions(),
                      "DOS lays drive {}: out as a FAT{} volume: {} clusters of {} bytes, {} free, {} entries{}",
                      static_cast<char>('A' + drive), g.fat16 ? 16 : 12, g.clusters, g.cluster_bytes(), g.free_clusters,
                      v->layout.shown(),
                      v->layout.left_out() ? fmt::format(" ({} left out)", v->layout.left_out()) : std::string());
        }
    }
    return &*v;
}

const fatview::Geometry* Absolute::geometry(int drive) {
    const View* v = view(drive);
    return v ? &v->layout.geometry() : nullptr;
}

void Absolute::bring_back(int drive) {
    if (drive >= 0 && drive < static_cast<int>(built_at_.size()) &&
        built_at_[static_cast<std::size_t>(drive)] == drives_.changes())
        view(drive);  // kept, or worked out again after a snapshot was taken back
}

const Absolute::View* Absolute::current(int drive) const {
    if (drive < 0 || drive >= static_cast<int>(views_.size())) return nullptr;
    const std::optional<View>& v = views_[static_cast<std::size_t>(drive)];
    return v && v->changes == drives_.changes() ? &*v : nullptr;
}

std::uint16_t Absolute::first_cluster(int drive, const std::string& host_dir, const dosname::Fcb& name) const {
    const View* v = current(drive);
    return v ? v->layout.first_cluster(host_dir, name) : 0;
}

bool Absolute::shows(int drive, const std::string& host_dir, const dosname::Fcb& name) const {
    const View* v = current(drive);
    return !v || v->layout.shows(host_dir, name);
}

void Absolute::fat_bytes(int drive, std::uint32_t offset, std::span<std::uint8_t> into) {
    std::fill(into.begin(), into.end(), std::uint8_t{0});
    if (const View* v = view(drive)) v->layout.fat_bytes(offset, into);
}

void Absolute::fail(std::uint16_t ax, const std::string& why) {
    cpu::Registers& r = kernel_.host().regs();
    r.ax() = ax;
    r.set_flag(cpu::CF, true);
    Trace& trace = kernel_.host().trace();
    if (trace.enabled()) trace.log(kernel_.host().instructions(), "{} -> error AX={:04X}", why, ax);
}

void Absolute::read() {
    cpu::Registers& r = kernel_.host().regs();
    Memory& memory = kernel_.memory();
    const int drive = r.al();
    const char letter = static_cast<char>('A' + (drive % 26));
    View* v = view(drive);
    if (!v) return fail(kUnknownUnit, fmt::format("INT 25h AL={:02X}: no such drive", r.al()));
    const fatview::Geometry& g = v->layout.geometry();
    std::uint32_t first = r.dx();
    std::uint32_t count = r.cx();
    std::uint16_t seg = r.ds(), off = r.bx();
    const bool packet = r.cx() == 0xFFFF && kernel_.version_at_least(4);
    if (packet) {
        first = memory.read16(r.ds(), r.bx()) |
                (std::uint32_t{memory.read16(r.ds(), static_cast<std::uint16_t>(r.bx() + 2))} << 16);
        count = memory.read16(r.ds(), static_cast<std::uint16_t>(r.bx() + 4));
        off = memory.read16(r.ds(), static_cast<std::uint16_t>(r.bx() + 6));
        seg = memory.read16(r.ds(), static_cast<std::uint16_t>(r.bx() + 8));
    } else if (kernel_.version_at_least(4) && (g.clusters + 1u) * std::uint32_t{g.sectors_per_cluster} > 0xFFFF) {
        // DOS 4's own test: the last cluster's sectors past what DX numbers.
        return fail(kUseThePacket, fmt::format("INT 25h drive {}: {} sectors need the packet form (CX=FFFFh)", letter,
                                               g.total_sectors));
    }
    const std::string what =
        fmt::format("INT 25h drive {}: sector {}, {} sector{}", letter, first, count, count == 1 ? "" : "s");
    source_->set_drive(drive);
    std::array<std::uint8_t, fatview::kSectorSize> sector{};
    const std::uint32_t base = linear(seg, off);
    for (std::uint32_t i = 0; i < count; ++i) {
        const fatview::SectorRead got = v->layout.read(*source_, first + i, sector);
        if (got == fatview::SectorRead::OutOfRange)
            return fail(kSectorNotFound,
                        fmt::format("{}: sector {} is past the volume's {}", what, first + i, g.total_sectors));
        if (got == fatview::SectorRead::Failed)
            return fail(kGeneralFailure, fmt::format("{}: the host could not read sector {}", what, first + i));
        for (std::size_t b = 0; b < sector.size(); ++b) {
            const std::uint32_t at = (base + i * fatview::kSectorSize + static_cast<std::uint32_t>(b)) & 0xFFFFF;
            memory.write8(static_cast<std::uint16_t>(at >> 4), static_cast<std::uint16_t>(at & 0x0F), sector[b]);
        }
    }
    kernel_.host().count_bulk_transfer(std::uint64_t{count} * fatview::kSectorSize);
    r.set_flag(cpu::CF, false);
    Trace& trace = kernel_.host().trace();
    if (trace.enabled()) trace.log(kernel_.host().instructions(), "{} -> ok", what);
}

void Absolute::write() {
    cpu::Registers& r = kernel_.host().regs();
    if (!drives_.exists(r.al())) return fail(kUnknownUnit, fmt::format("INT 26h AL={:02X}: no such drive", r.al()));
    fail(kWriteProtected,
         fmt::format("INT 26h drive {}: sector {}, CX={:04X}: the drive's sectors are a view of its files, not written",
                     static_cast<char>('A' + r.al()), r.dx(), r.cx()));
}

}  // namespace pc::dos
