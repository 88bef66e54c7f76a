#include "dos/tables.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "dos/errors.hpp"
#include "dos/files.hpp"
#include "dos/process.hpp"

namespace pc::dos {

namespace {

constexpr std::uint16_t kSeg = dosmem::kSegment;
constexpr std::uint16_t kFiles = static_cast<std::uint16_t>(FileTable::kFiles);
constexpr std::uint16_t kDpbSize = 0x21;  // DOS 4 and later; 3.x's is a byte shorter
// DOS 2's DPB ends with the drive's current directory: its cluster and its text.
constexpr std::uint16_t kDos2Directory = 0x1C;
constexpr std::uint16_t kDos2DirectoryText = 0x1E;
constexpr std::uint16_t kDos2TextSize = 64;
constexpr std::uint16_t kDos2DpbSize = kDos2DirectoryText + kDos2TextSize;
constexpr std::uint16_t kEnd = 0xFFFF;  // a chain's last "next" offset

// The header a kind of entry leads to, for the file table's copy.
std::uint16_t header_of(OpenFile::Kind kind) {
    switch (kind) {
        case OpenFile::Kind::Con: return dosmem::kConHeader;
        case OpenFile::Kind::Aux: return dosmem::kAuxHeader;
        case OpenFile::Kind::Prn: return dosmem::kPrnHeader;
        case OpenFile::Kind::Nul: return dosmem::kNulHeader;
        default: return 0;
    }
}

const char* device_name(OpenFile::Kind kind) {
    switch (kind) {
        case OpenFile::Kind::Con: return "CON        ";
        case OpenFile::Kind::Aux: return "AUX        ";
        case OpenFile::Kind::Prn: return "PRN        ";
        case OpenFile::Kind::Nul: return "NUL        ";
        default: return "           ";
    }
}

}  // namespace

// DOS 3.1 and later have the NUL device's header at 22h of the list, DOS 2 at 17h: the list is
// placed so that the header stays where the chain has it.
std::uint16_t Tables::lists() const {
    return static_cast<std::uint16_t>(dosmem::kNulHeader - (kernel_.version_at_least(3) ? 0x22 : 0x17));
}

std::uint16_t Tables::dpb_of(int drive) const {
    const auto at = std::find(dpb_drives_.begin(), dpb_drives_.end(), drive);
    if (at == dpb_drives_.end()) return 0;
    return static_cast<std::uint16_t>(dpb_base() + (at - dpb_drives_.begin()) * dpb_size());
}

std::uint16_t Tables::media_byte(int drive) const {
    const std::uint16_t dpb = dpb_of(drive);
    return dpb == 0 ? 0 : static_cast<std::uint16_t>(dpb + (kernel_.version_at_least(4) ? 0x17 : 0x16));
}

void Tables::install() {
    Memory& m = kernel_.memory();
    for (std::uint16_t at = dosmem::kStackTop; at < dosmem::kTablesEnd; ++at)
        if (at < dosmem::kNulHeader || at >= dosmem::kNulHeader + 18) m.write8(kSeg, at, 0);  // NUL's header stays
    // The block device the drives are on: a header in the chain after CLOCK$.
    m.write16(kSeg, dosmem::kDiskHeader, kEnd);
    m.write16(kSeg, dosmem::kDiskHeader + 2, kEnd);
    m.write16(kSeg, dosmem::kDiskHeader + 4, 0x0800);  // a block device with removable-media calls
    m.write16(kSeg, dosmem::kDiskHeader + 6, dosmem::kRetf);
    m.write16(kSeg, dosmem::kDiskHeader + 8, dosmem::kRetf);
    int units = 0;
    for (int d = 0; d < 26; ++d)
        if (drives_.exists(d)) units = d + 1;
    m.write8(kSeg, dosmem::kDiskHeader + 10, static_cast<std::uint8_t>(units));
    m.write16(kSeg, dosmem::kClockHeader, dosmem::kDiskHeader);
    m.write16(kSeg, dosmem::kClockHeader + 2, kSeg);
    // A disk buffer that holds nothing (drive FFh), the last.
    m.write16(kSeg, dosmem::kDiskBuffer, kEnd);
    m.write16(kSeg, dosmem::kDiskBuffer + 2, kEnd);
    m.write8(kSeg, dosmem::kDiskBuffer + 4, 0xFF);
    // The FCB table's header: no entries DOS shows there (it keeps FCBs on the host side).
    m.write16(kSeg, dosmem::kFcbSft, kEnd);
    m.write16(kSeg, dosmem::kFcbSft + 2, kEnd);
    m.write16(kSeg, dosmem::kFcbSft + 4, 0);
    dpb_drives_.clear();
    for (int d = 0; d < 26; ++d)
        if (drives_.exists(d) && dpb_base() + (dpb_drives_.size() + 1) * dpb_size() <= dpb_end())
            dpb_drives_.push_back(d);
    write_dpbs();
    write_lists();
    invalidate();
    sync(0);
}

void Tables::write_lists() {
    Memory& m = kernel_.memory();
    const std::uint16_t l = lists();
    auto far = [&](std::uint16_t at, std::uint16_t offset) {
        m.write16(kSeg, static_cast<std::uint16_t>(l + at), offset);
        m.write16(kSeg, static_cast<std::uint16_t>(l + at + 2), offset == kEnd ? kEnd : kSeg);
    };
    const auto lastdrive = static_cast<std::uint8_t>(drives_.last_drive());
    m.write16(kSeg, static_cast<std::uint16_t>(l - 2), dosmem::kFirstMcb);
    far(0x00, dpb_drives_.empty() ? kEnd : dpb_base());
    far(0x04, dosmem::kSft);
    far(0x08, dosmem::kClockHeader);
    far(0x0C, dosmem::kConHeader);
    if (!kernel_.version_at_least(3)) {
        m.write8(kSeg, static_cast<std::uint16_t>(l + 0x10), static_cast<std::uint8_t>(dpb_drives_.size()));
        m.write16(kSeg, static_cast<std::uint16_t>(l + 0x11), 512);
        far(0x13, dosmem::kDiskBuffer);
        return;
    }
    m.write16(kSeg, static_cast<std::uint16_t>(l + 0x10), 512);  // the largest sector of any block device
    far(0x12, dosmem::kDiskBuffer);
    far(0x16, dosmem::kCds);
    far(0x1A, dosmem::kFcbSft);
    m.write16(kSeg, static_cast<std::uint16_t>(l + 0x1E), 0);  // protected FCBs
    m.write8(kSeg, static_cast<std::uint16_t>(l + 0x20), static_cast<std::uint8_t>(dpb_drives_.size()));
    m.write8(kSeg, static_cast<std::uint16_t>(l + 0x21), lastdrive);
    // 22h: the NUL device's header is the device chain's first (dos.cpp writes it there).
    m.write8(kSeg, static_cast<std::uint16_t>(l + 0x34), 0);  // JOINed drives
    if (kernel_.version_at_least(4)) {
        m.write16(kSeg, static_cast<std::uint16_t>(l + 0x3F), 1);  // BUFFERS=1 (the one shown)
        m.write8(kSeg, static_cast<std::uint16_t>(l + 0x43), 3);  // booted from C:
    }
}

void Tables::write_dpbs() {
    for (std::size_t i = 0; i < dpb_drives_.size(); ++i) {
        // Until a program asks for a drive's geometry (dos/absolute.hpp), its DPB gives the host's
        // figures, laid out as a FAT16 volume of their clusters would be.
        const Files::DiskFigures f = files_.disk_figures(*drives_.volume(dpb_drives_[i]));
        fatview::Geometry g;
        g.sectors_per_cluster = static_cast<std::uint8_t>(f.sectors_per_cluster);
        g.clusters = f.clusters;
        g.free_clusters = f.free_clusters;
        g.sectors_per_fat = static_cast<std::uint16_t>((f.clusters + 2u) * 2 / 512 + 1);
        write_dpb(i, g);
    }
}

void Tables::describe(int drive, const fatview::Geometry& geometry) {
    const auto at = std::find(dpb_drives_.begin(), dpb_drives_.end(), drive);
    if (at != dpb_drives_.end()) write_dpb(static_cast<std::size_t>(at - dpb_drives_.begin()), geometry);
}

void Tables::write_dpb(std::size_t index, const fatview::Geometry& g) {
    Memory& m = kernel_.memory();
    const bool dos4 = kernel_.version_at_least(4);
    const int drive = dpb_drives_[index];
    const auto at = static_cast<std::uint16_t>(dpb_base() + index * dpb_size());
    auto put8 = [&](std::uint16_t o, std::uint32_t v) {
        m.write8(kSeg, static_cast<std::uint16_t>(at + o), static_cast<std::uint8_t>(v));
    };
    auto put16 = [&](std::uint16_t o, std::uint32_t v) {
        m.write16(kSeg, static_cast<std::uint16_t>(at + o), static_cast<std::uint16_t>(v));
    };
    unsigned shift = 0;
    while ((1u << shift) < g.sectors_per_cluster) ++shift;
    put8(0x00, static_cast<std::uint32_t>(drive));
    put8(0x01, static_cast<std::uint32_t>(drive));  // unit of the block device
    put16(0x02, fatview::kSectorSize);
    put8(0x04, g.sectors_per_cluster - 1u);
    put8(0x05, shift);
    put16(0x06, g.reserved_sectors);
    put8(0x08, g.fats);
    put16(0x09, g.root_entries);
    put16(0x0B, g.first_data_sector());
    put16(0x0D, g.clusters + 1u);
    const std::uint16_t next = index + 1 < dpb_drives_.size() ? static_cast<std::uint16_t>(at + dpb_size()) : kEnd;
    const std::uint16_t rest = dos4 ? 0x0F : 0x0E;  // DOS 4 widened sectors per FAT to a word
    if (dos4)
        put16(0x0F, g.sectors_per_fat);
    else
        put8(0x0F, std::min<std::uint32_t>(g.sectors_per_fat, 0xFF));
    put16(static_cast<std::uint16_t>(rest + 2), g.root_sector());
    put16(static_cast<std::uint16_t>(rest + 4), dosmem::kDiskHeader);
    put16(static_cast<std::uint16_t>(rest + 6), kSeg);
    put8(static_cast<std::uint16_t>(rest + 8), g.media);
    put8(static_cast<std::uint16_t>(rest + 9), 0);  // accessed
    put16(static_cast<std::uint16_t>(rest + 10), next);
    put16(static_cast<std::uint16_t>(rest + 12), next == kEnd ? kEnd : kSeg);
    if (kernel_.version_at_least(3)) {
        put16(static_cast<std::uint16_t>(rest + 14), 2);  // where a search for a free cluster starts
        put16(static_cast<std::uint16_t>(rest + 16), g.free_clusters);
    } else if (kernel_.version_at_least(2)) {
        write_dpb_directory(index);
    }
}

// DOS 2 keeps each drive's current directory in its DPB: the cluster where it starts (0 the root,
// FFFFh when DOS is to find it again from the text) and the text, without drive and backslash.
void Tables::write_dpb_directory(std::size_t index) {
    Memory& m = kernel_.memory();
    const auto at = static_cast<std::uint16_t>(dpb_base() + index * dpb_size());
    const std::string& dir = drives_.directory(dpb_drives_[index]);
    m.write16(kSeg, static_cast<std::uint16_t>(at + kDos2Directory), dir.empty() ? 0 : 0xFFFF);
    for (std::uint16_t i = 0; i < kDos2TextSize; ++i)
        m.write8(kSeg, static_cast<std::uint16_t>(at + kDos2DirectoryText + i),
                 i + 1u < kDos2TextSize && i < dir.size() ? static_cast<std::uint8_t>(dir[i]) : 0);
}

std::uint16_t Tables::dpb_base() const { return dos2() ? dosmem::kCds : dosmem::kDpbs; }
std::uint16_t Tables::dpb_end() const { return dos2() ? dosmem::kDpbs : dosmem::kFcbSft; }
std::uint16_t Tables::dpb_size() const { return dos2() ? kDos2DpbSize : kDpbSize; }
bool Tables::dos2() const { return kernel_.version_at_least(2) && !kernel_.version_at_least(3); }

void Tables::write_sft() {
    const std::uint16_t size = sft_entry_size();
    std::array<std::uint8_t, 6> header{};
    store16(header.data(), kEnd);
    store16(header.data() + 2, kEnd);
    store16(header.data() + 4, kFiles);
    bring_up_to_date(dosmem::kSft, header);
    const auto& files = table_.entries();
    std::array<std::uint8_t, kLongestSftEntry> entry;
    for (std::uint16_t i = 0; i < kFiles; ++i) {
        entry.fill(0);
        auto put8 = [&](std::uint16_t o, std::uint32_t v) { entry[o] = static_cast<std::uint8_t>(v); };
        auto put16 = [&](std::uint16_t o, std::uint32_t v) {
            store16(entry.data() + o, static_cast<std::uint16_t>(v));
        };
        if (i < files.size() && files[i].refs != 0) {
            const OpenFile& f = files[i];
            const Device& device = table_.device(f);
            const bool file = device.is_file();
            put16(0x00, static_cast<std::uint32_t>(f.refs));
            put16(0x02, f.mode);
            put8(0x04, file ? 0x20 : 0);
            put16(0x05, device.info(f));
            put16(0x07, file ? dpb_of(f.drive) : header_of(f.kind));
            put16(0x09, kSeg);
            put16(0x0D, f.stamp.time);
            put16(0x0F, f.stamp.date);
            const std::uint64_t length = file && f.file ? f.file->size() : 0;
            put16(0x11, static_cast<std::uint32_t>(length));
            put16(0x13, static_cast<std::uint32_t>(length >> 16));
            put16(0x15, static_cast<std::uint32_t>(f.position));
            put16(0x17, static_cast<std::uint32_t>(f.position >> 16));
            put16(0x31, f.owner);
            if (file) {
                std::fill_n(entry.begin() + 0x20, 11, static_cast<std::uint8_t>(' '));
                if (const auto fcb = dosname::parse(f.dos_path.substr(f.dos_path.rfind('\\') + 1), false))
                    std::copy(fcb->begin(), fcb->end(), entry.begin() + 0x20);
            } else {
                const char* name = device_name(f.kind);
                std::copy(name, name + 11, entry.begin() + 0x20);
            }
        }
        bring_up_to_date(static_cast<std::uint16_t>(dosmem::kSft + 6 + i * size),
                         std::span<const std::uint8_t>(entry.data(), size));
    }
}

void Tables::bring_up_to_date(std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    Memory& m = kernel_.memory();
    const auto now = m.bytes().subspan(linear(kSeg, offset), bytes.size());
    if (std::equal(bytes.begin(), bytes.end(), now.begin())) return;  // the usual case: nothing changed
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (now[i] != bytes[i]) m.write8(kSeg, static_cast<std::uint16_t>(offset + i), bytes[i]);
}

void Tables::write_cds() {
    Memory& m = kernel_.memory();
    const std::uint16_t size = cds_entry_size();
    const int count = std::min<int>(drives_.last_drive(), (dosmem::kDpbs - dosmem::kCds) / size);
    cds_.assign(static_cast<std::size_t>(count), {});
    for (int d = 0; d < count; ++d) {
        const auto at = static_cast<std::uint16_t>(dosmem::kCds + d * size);
        for (std::uint16_t o = 0; o < size; ++o) m.write8(kSeg, static_cast<std::uint16_t>(at + o), 0);
        std::string path = std::string(1, static_cast<char>('A' + d)) + ":\\";
        if (drives_.exists(d)) path += drives_.directory(d);
        path.resize(std::min<std::size_t>(path.size(), 66));
        cds_[static_cast<std::size_t>(d)] = drives_.exists(d) ? drives_.directory(d) : std::string{};
        for (std::size_t i = 0; i < path.size(); ++i)
            m.write8(kSeg, static_cast<std::uint16_t>(at + i), static_cast<std::uint8_t>(path[i]));
        const std::uint16_t dpb = dpb_of(d);
        m.write16(kSeg, static_cast<std::uint16_t>(at + 0x43), drives_.exists(d) ? 0x4000 : 0);  // a physical drive
        m.write16(kSeg, static_cast<std::uint16_t>(at + 0x45), dpb);
        m.write16(kSeg, static_cast<std::uint16_t>(at + 0x47), dpb ? kSeg : 0);
        m.write16(kSeg, static_cast<std::uint16_t>(at + 0x49), 0xFFFF);  // the directory's cluster: never read
        m.write16(kSeg, static_cast<std::uint16_t>(at + 0x4B), 0xFFFF);
        m.write16(kSeg, static_cast<std::uint16_t>(at + 0x4D), 0xFFFF);
        m.write16(kSeg, static_cast<std::uint16_t>(at + 0x4F), 2);  // the root's backslash
    }
}

// Field by field, each written only where it differs (as bring_up_to_date does).
void Tables::write_sda() {
    Memory& m = kernel_.memory();
    const std::uint32_t base = linear(kSeg, dosmem::kSda);
    const auto now = m.bytes();
    auto put8 = [&](std::uint16_t o, std::uint8_t v) {
        if (now[base + o] != v) m.write8(kSeg, static_cast<std::uint16_t>(dosmem::kSda + o), v);
    };
    auto put16 = [&](std::uint16_t o, std::uint16_t v) {
        put8(o, static_cast<std::uint8_t>(v));
        put8(static_cast<std::uint16_t>(o + 1), static_cast<std::uint8_t>(v >> 8));
    };
    const ErrorClass e = error_class(kernel_.extended_error);
    put8(0x02, 0xFF);  // the drive of the last critical error: none
    put8(0x03, e.locus);
    put16(0x04, kernel_.extended_error);
    put8(0x06, e.action);
    put8(0x07, e.error_class);
    put16(0x0C, kernel_.dta_offset);
    put16(0x0E, kernel_.dta_segment);
    put16(0x10, kernel_.current_psp);
    put16(0x14, processes_.last_exit_word());
    put8(0x16, static_cast<std::uint8_t>(drives_.current()));
}

void Tables::sync(std::uint8_t function) {
    if (table_.changes() != sft_written_ || function == 0x3F || function == 0x40 || function == 0x42) {
        write_sft();
        sft_written_ = table_.changes();
    }
    if (kernel_.version_at_least(3) && (cds_.empty() || function == 0x0E || function == 0x3B || function == 0x4B)) {
        bool same = static_cast<int>(cds_.size()) ==
                    std::min<int>(drives_.last_drive(), (dosmem::kDpbs - dosmem::kCds) / cds_entry_size());
        for (std::size_t d = 0; same && d < cds_.size(); ++d)
            same = cds_[d] ==
                   (drives_.exists(static_cast<int>(d)) ? drives_.directory(static_cast<int>(d)) : std::string{});
        if (!same) write_cds();
    }
    if (dos2() && (function == 0x3B || function == 0x4B))
        for (std::size_t i = 0; i < dpb_drives_.size(); ++i) write_dpb_directory(i);
    write_sda();
}

}  // namespace pc::dos
