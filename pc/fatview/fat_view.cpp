#include "fatview/fat_view.hpp"

#include <algorithm>

namespace pc::fatview {

namespace {

constexpr std::uint16_t kRootEntries = 512;
constexpr std::uint16_t kFat12Most = 4084;  // more clusters and DOS reads the FAT as FAT16
constexpr std::uint16_t kFat16Least = 4085;
constexpr std::uint16_t kFat16Most = 65524;
// What a volume needs besides its clusters, at most: the boot sector, two FATs, the root.
constexpr std::uint32_t kFat12Overhead = 1 + 2 * 12 + 32;
constexpr std::uint32_t kFat16Overhead = 1 + 2 * 256 + 32;
constexpr std::uint8_t kDeleted = 0xE5;

void put16(std::span<std::uint8_t> at, std::size_t offset, std::uint32_t v) {
    at[offset] = static_cast<std::uint8_t>(v);
    at[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::span<std::uint8_t> at, std::size_t offset, std::uint32_t v) {
    put16(at, offset, v);
    put16(at, offset + 2, v >> 16);
}

Name dot_name(std::size_t dots) {
    Name n;
    n.fill(' ');
    for (std::size_t i = 0; i < dots; ++i) n[i] = '.';
    return n;
}

std::uint32_t clusters_for(std::uint64_t bytes, std::uint32_t cluster) {
    return static_cast<std::uint32_t>((bytes + cluster - 1) / cluster);
}

}  // namespace

Layout Layout::build(Source& source, const Limits& limits) {
    Layout l;
    l.free_bytes_ = limits.free_bytes;
    l.walk(source, limits);
    l.choose_geometry(limits);
    l.allocate();
    return l;
}

void Layout::walk(Source& source, const Limits& limits) {
    directories_.push_back(Directory{});
    by_key_[""] = 0;
    for (std::size_t d = 0; d < directories_.size(); ++d) {
        std::vector<Item> items = source.list(directories_[d].key);
        for (Item& item : items) {
            if (item.attributes & kVolumeLabel) continue;
            const bool directory = (item.attributes & kDirectory) != 0;
            if (shown_ >= limits.most_entries || (d == 0 && directories_[0].slots.size() >= kRootEntries) ||
                (directory && !limits.subdirectories) || directories_[d].by_name.contains(item.name)) {
                ++left_out_;
                continue;
            }
            ++shown_;
            if (directory) {
                item.size = 0;
                if (by_key_.contains(item.key)) {  // a directory met twice (a link back into the tree)
                    --shown_;
                    ++left_out_;
                    continue;
                }
                Directory child;
                child.key = item.key;
                child.parent = d;
                for (std::size_t dots = 1; dots <= 2; ++dots) {
                    Item dot{dot_name(dots), kDirectory, 0, item.time, item.date, {}};
                    child.by_name[dot.name] = child.slots.size();
                    child.slots.push_back(Slot{std::move(dot), 0});
                }
                by_key_[item.key] = directories_.size();
                directories_.push_back(std::move(child));
            }
            Directory& here = directories_[d];
            here.by_name[item.name] = here.slots.size();
            here.slots.push_back(Slot{std::move(item), 0});
        }
    }
}

void Layout::choose_geometry(const Limits& limits) {
    // The clusters the tree takes with clusters of `cluster` bytes.
    auto used = [&](std::uint32_t cluster) {
        std::uint64_t n = 0;
        for (std::size_t d = 0; d < directories_.size(); ++d) {
            if (d != 0) n += std::max<std::uint32_t>(1, clusters_for(directories_[d].slots.size() * 32u, cluster));
            for (const Slot& s : directories_[d].slots)
                if (!(s.item.attributes & kDirectory)) n += clusters_for(s.item.size, cluster);
        }
        return n;
    };
    struct Candidate {
        bool fat16;
        std::uint8_t spc;
        std::uint32_t most;  // clusters
    };
    std::vector<Candidate> candidates;
    for (std::uint32_t spc = 1; spc <= 64; spc *= 2) {
        if (limits.fat16 && spc > 8) break;
        if (limits.most_sectors <= kFat12Overhead) break;
        const std::uint32_t most =
            std::min<std::uint32_t>({kFat12Most, limits.most_clusters, (limits.most_sectors - kFat12Overhead) / spc});
        if (most > 0) candidates.push_back({false, static_cast<std::uint8_t>(spc), most});
    }
    if (limits.fat16 && limits.most_sectors > kFat16Overhead)
        for (std::uint32_t spc = 4; spc <= 64; spc *= 2) {
            const std::uint32_t most =
                std::min<std::uint32_t>(kFat16Most, (limits.most_sectors - kFat16Overhead) / spc);
            if (most >= kFat16Least) candidates.push_back({true, static_cast<std::uint8_t>(spc), most});
        }
    if (candidates.empty()) candidates.push_back({false, 1, 1});  // no room at all: one cluster
    const Candidate* chosen = nullptr;
    std::uint64_t need = 0;
    for (const Candidate& c : candidates) {
        const std::uint32_t cluster = c.spc * std::uint32_t{kSectorSize};
        need = used(cluster) + free_bytes_ / cluster;
        if (need <= c.most) {
            chosen = &c;
            break;
        }
    }
    if (!chosen) {  // too much: the largest volume there may be, as much shown as fits
        chosen = &*std::max_element(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return std::uint64_t{a.most} * a.spc < std::uint64_t{b.most} * b.spc;
        });
        need = chosen->most;
    }
    Geometry& g = geometry_;
    g.fat16 = chosen->fat16;
    g.sectors_per_cluster = chosen->spc;
    g.root_entries = kRootEntries;
    std::uint64_t clusters = std::min<std::uint64_t>(need, chosen->most);
    if (g.fat16) clusters = std::max<std::uint64_t>(clusters, kFat16Least);
    clusters = std::max<std::uint64_t>(clusters, 1);
    g.clusters = static_cast<std::uint16_t>(clusters);
    const std::uint64_t fat_bytes = g.fat16 ? (clusters + 2) * 2 : ((clusters + 2) * 3 + 1) / 2;
    g.sectors_per_fat = static_cast<std::uint16_t>(clusters_for(fat_bytes, kSectorSize));
    g.total_sectors = g.first_data_sector() + g.clusters * std::uint32_t{g.sectors_per_cluster};
    const std::uint32_t cluster = g.cluster_bytes();
    for (std::size_t d = 1; d < directories_.size(); ++d)
        directories_[d].clusters = static_cast<std::uint16_t>(std::min<std::uint32_t>(
            std::max<std::uint32_t>(1, clusters_for(directories_[d].slots.size() * 32u, cluster)), 0xFFFF));
}

void Layout::allocate() {
    const std::uint32_t cluster = geometry_.cluster_bytes();
    const std::uint32_t end = geometry_.clusters + 2u;  // past the last cluster
    std::uint32_t next = 2;
    std::vector<bool> dropped(directories_.size(), false);
    for (std::size_t d = 0; d < directories_.size(); ++d) {
        if (dropped[d]) continue;
        for (std::size_t s = 0; s < directories_[d].slots.size(); ++s) {
            Slot& slot = directories_[d].slots[s];
            if (slot.item.name[0] == '.') continue;
            const bool directory = (slot.item.attributes & kDirectory) != 0;
            const std::size_t child = directory ? by_key_.at(slot.item.key) : 0;
            const std::uint32_t need = directory ? directories_[child].clusters : clusters_for(slot.item.size, cluster);
            if (need == 0) continue;  // an empty file has no cluster
            if (next + need > end) {  // it does not fit: left out, shown as a deleted entry
                slot.item.name[0] = static_cast<char>(kDeleted);
                if (directory) dropped[child] = true;
                --shown_;
                ++left_out_;
                continue;
            }
            slot.cluster = static_cast<std::uint16_t>(next);
            if (directory) {
                directories_[child].cluster = slot.cluster;
                runs_.push_back(Run{slot.cluster, static_cast<std::uint16_t>(need), child, std::nullopt});
            } else {
                runs_.push_back(Run{slot.cluster, static_cast<std::uint16_t>(need), d, s});
            }
            next += need;
        }
    }
    // What is under a directory left out is left out too.
    for (std::size_t d = 1; d < directories_.size(); ++d)
        if (dropped[directories_[d].parent]) dropped[d] = true;
    for (std::size_t d = 1; d < directories_.size(); ++d) {
        Directory& dir = directories_[d];
        if (dropped[d]) {
            const std::size_t entries = dir.slots.size() - 2;
            shown_ -= std::min(shown_, entries);
            left_out_ += entries;
            dir.slots.clear();
            dir.by_name.clear();
            continue;
        }
        dir.slots[0].cluster = dir.cluster;
        dir.slots[1].cluster = dir.parent == 0 ? 0 : directories_[dir.parent].cluster;
    }
    geometry_.free_clusters = static_cast<std::uint16_t>(end - next);
}

std::uint16_t Layout::first_cluster(const std::string& directory, const Name& name) const {
    const auto d = by_key_.find(directory);
    if (d == by_key_.end()) return 0;
    const Directory& dir = directories_[d->second];
    const auto s = dir.by_name.find(name);
    return s == dir.by_name.end() ? 0 : dir.slots[s->second].cluster;
}

bool Layout::shows(const std::string& directory, const Name& name) const {
    const auto d = by_key_.find(directory);
    if (d == by_key_.end()) return false;
    const Directory& dir = directories_[d->second];
    const auto s = dir.by_name.find(name);
    return s != dir.by_name.end() && dir.slots[s->second].item.name[0] != static_cast<char>(kDeleted);
}

const Layout::Run* Layout::run_of(std::uint32_t cluster) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), cluster,
                                        [](std::uint32_t c, const Run& r) { return c < r.first; });
    if (after == runs_.begin()) return nullptr;
    const Run& r = *std::prev(after);
    return cluster < std::uint32_t{r.first} + r.count ? &r : nullptr;
}

std::uint16_t Layout::fat_entry(std::uint32_t cluster) const {
    const std::uint16_t last = geometry_.fat16 ? 0xFFFF : 0x0FFF;
    if (cluster == 0) return static_cast<std::uint16_t>((last & 0xFF00) | geometry_.media);
    if (cluster == 1) return last;
    if (cluster > geometry_.clusters + 1u) return 0;
    const Run* r = run_of(cluster);
    if (!r) return 0;  // free
    return cluster + 1 < std::uint32_t{r->first} + r->count ? static_cast<std::uint16_t>(cluster + 1) : last;
}

void Layout::fat_bytes(std::uint32_t offset, std::span<std::uint8_t> into) const {
    for (std::size_t i = 0; i < into.size(); ++i) {
        const std::uint32_t b = offset + static_cast<std::uint32_t>(i);
        if (geometry_.fat16) {
            const std::uint16_t e = fat_entry(b / 2);
            into[i] = static_cast<std::uint8_t>(b % 2 ? e >> 8 : e);
            continue;
        }
        const std::uint32_t pair = b / 3;  // three bytes hold two entries
        const std::uint16_t e0 = fat_entry(2 * pair), e1 = fat_entry(2 * pair + 1);
        switch (b % 3) {
            case 0: into[i] = static_cast<std::uint8_t>(e0); break;
            case 1: into[i] = static_cast<std::uint8_t>(((e0 >> 8) & 0x0F) | ((e1 & 0x0F) << 4)); break;
            default: into[i] = static_cast<std::uint8_t>(e1 >> 4); break;
        }
    }
}

void Layout::directory_entry(const Slot& slot, std::span<std::uint8_t> into) {
    std::copy(slot.item.name.begin(), slot.item.name.end(), into.begin());
    into[11] = slot.item.attributes;
    put16(into, 22, slot.item.time);
    put16(into, 24, slot.item.date);
    put16(into, 26, slot.cluster);
    put32(into, 28, slot.item.attributes & kDirectory ? 0 : slot.item.size);
}

void Layout::boot_sector(std::span<std::uint8_t, kSectorSize> into) const {
    const Geometry& g = geometry_;
    into[0] = 0xEB;  // a jump over the BPB to code that only stops
    into[1] = 0x3C;
    into[2] = 0x90;
    const char oem[] = "DOSRUN  ";
    std::copy(oem, oem + 8, into.begin() + 3);
    put16(into, 0x0B, kSectorSize);
    into[0x0D] = g.sectors_per_cluster;
    put16(into, 0x0E, g.reserved_sectors);
    into[0x10] = g.fats;
    put16(into, 0x11, g.root_entries);
    put16(into, 0x13, g.total_sectors <= 0xFFFF ? g.total_sectors : 0);
    into[0x15] = g.media;
    put16(into, 0x16, g.sectors_per_fat);
    put16(into, 0x18, 63);  // sectors a track and heads, as a fixed disk's
    put16(into, 0x1A, 16);
    put32(into, 0x20, g.total_sectors > 0xFFFF ? g.total_sectors : 0);
    into[0x24] = 0x80;  // the first fixed disk
    into[0x26] = 0x29;  // the extended BPB's signature: serial, label and type follow
    put32(into, 0x27, 0);
    const char label[] = "NO NAME    ";
    std::copy(label, label + 11, into.begin() + 0x2B);
    const char* type = g.fat16 ? "FAT16   " : "FAT12   ";
    std::copy(type, type + 8, into.begin() + 0x36);
    into[0x3E] = 0xF4;  // hlt; jmp short back to it
    into[0x3F] = 0xEB;
    into[0x40] = 0xFD;
    into[0x1FE] = 0x55;
    into[0x1FF] = 0xAA;
}

SectorRead Layout::read(Source& source, std::uint32_t sector, std::span<std::uint8_t, kSectorSize> into) const {
    const Geometry& g = geometry_;
    if (sector >= g.total_sectors) return SectorRead::OutOfRange;
    std::fill(into.begin(), into.end(), std::uint8_t{0});
    auto entries = [&](const Directory& dir, std::size_t first) {
        for (std::size_t i = 0; i < kSectorSize / 32 && first + i < dir.slots.size(); ++i)
            directory_entry(dir.slots[first + i], into.subspan(i * 32, 32));
    };
    if (sector == 0) {
        boot_sector(into);
    } else if (sector < g.root_sector()) {
        fat_bytes(((sector - g.first_fat()) % g.sectors_per_fat) * std::uint32_t{kSectorSize}, into);
    } else if (sector < g.first_data_sector()) {
        entries(directories_[0], (sector - g.root_sector()) * std::size_t{kSectorSize / 32});
    } else {
        const std::uint32_t in_data = sector - g.first_data_sector();
        const std::uint32_t cluster = in_data / g.sectors_per_cluster + 2;
        const Run* r = run_of(cluster);
        if (!r) return SectorRead::Ok;  // a free cluster
        const std::uint64_t sectors_in =
            std::uint64_t{cluster - r->first} * g.sectors_per_cluster + in_data % g.sectors_per_cluster;
        if (!r->file) {
            // A directory's run is at most 65535 clusters of 128 sectors: the slot fits a size_t.
            entries(directories_[r->directory], static_cast<std::size_t>(sectors_in * (kSectorSize / 32)));
            return SectorRead::Ok;
        }
        const Item& file = directories_[r->directory].slots[*r->file].item;
        const std::uint64_t offset = sectors_in * kSectorSize;
        if (offset < file.size) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kSectorSize, file.size - offset));
            if (source.read(file.key, offset, into.first(n)) < 0) return SectorRead::Failed;
        }
    }
    return SectorRead::Ok;
}

}  // namespace pc::fatview
