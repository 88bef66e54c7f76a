// A FAT volume made up from a tree of directories and files that has no sectors of its own (a
// host directory, a drive in memory), for programs that read a disk by sector: the boot sector
// with its BPB, the FATs, the root directory, each subdirectory's clusters and each file's data,
// all worked out on demand from a layout kept here. The layout gives every directory and file
// one contiguous run of clusters, in the order the tree is walked (breadth first, each directory
// in the order its source lists it), so a file's chain is its clusters one after another.
//
// The geometry follows the contents and the free space: FAT12 with the smallest cluster that
// fits, FAT16 (where the caller allows it) for what FAT12 cannot hold, the clusters as big as
// needed. Everything is bounded: the walk stops at a number of entries, the root holds 512, and
// what does not fit the largest volume the caller's limits allow is left out (the free space
// first, then the entries the walk meets last), never an error.
//
// The view knows nothing of DOS: it reads its source through `Source`, which names directories
// and files by keys of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pc::fatview {

using Name = std::array<char, 11>;  // a directory entry's name, 8 + 3, padded with spaces

inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint16_t kSectorSize = 512;

// An entry as the source lists it.
struct Item {
    Name name{};
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;  // a file's bytes (a directory's is not used)
    std::uint16_t time = 0, date = 0;
    std::string key;  // the source's name for it, to list it (a directory) or read it (a file)
};

// What the view reads its tree through.
class Source {
public:
    virtual ~Source() = default;
    // A directory's entries ("" is the root's key); nothing when it cannot be listed.
    virtual std::vector<Item> list(const std::string& directory) = 0;
    // Bytes of a file read into `into` from `offset` (fewer at its end), or -1 when it fails.
    virtual std::int64_t read(const std::string& file, std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

// What the volume may be.
struct Limits {
    std::uint64_t free_bytes = 0;  // the free space to show (as much of it as fits)
    bool fat16 = true;  // FAT16 is allowed (DOS 3 and later)
    bool subdirectories = true;  // DOS 1 knows none: its volume has the root's files only
    std::uint32_t most_sectors = 0xFFFF;  // what the caller's sector numbers reach
    std::uint16_t most_clusters = 4084;  // a FAT12 volume's clusters at most (4084 is FAT12's own bound)
    std::size_t most_entries = 16384;  // the walk's bound, directories and files together
};

struct Geometry {
    std::uint8_t sectors_per_cluster = 1;
    std::uint16_t reserved_sectors = 1;
    std::uint8_t fats = 2;
    std::uint16_t root_entries = 512;
    std::uint16_t sectors_per_fat = 1;
    std::uint32_t total_sectors = 0;
    std::uint8_t media = 0xF8;  // a fixed disk
    bool fat16 = false;
    std::uint16_t clusters = 0;  // data clusters, numbered 2 to clusters + 1
    std::uint16_t free_clusters = 0;

    std::uint32_t first_fat() const { return reserved_sectors; }
    std::uint32_t root_sector() const { return reserved_sectors + std::uint32_t{fats} * sectors_per_fat; }
    std::uint32_t first_data_sector() const { return root_sector() + root_entries * 32u / kSectorSize; }
    std::uint32_t cluster_bytes() const { return std::uint32_t{sectors_per_cluster} * kSectorSize; }
};

// How a sector read went.
enum class SectorRead : std::uint8_t { Ok, OutOfRange, Failed };

class Layout {
public:
    static Layout build(Source& source, const Limits& limits);

    const Geometry& geometry() const { return geometry_; }
    // The first cluster of an entry of a directory (by the directory's key; "." and ".." of a
    // subdirectory included): 0 for an empty file, the root, or an entry the view left out.
    std::uint16_t first_cluster(const std::string& directory, const Name& name) const;
    // Whether the volume has that entry (false for one the view left out, and for everything in
    // a directory it left out or never walked).
    bool shows(const std::string& directory, const Name& name) const;
    // One sector's bytes (a file's read from the source as asked for).
    SectorRead read(Source& source, std::uint32_t sector, std::span<std::uint8_t, kSectorSize> into) const;
    // Bytes of the first FAT from `offset` (what DOS 1 keeps of it in memory).
    void fat_bytes(std::uint32_t offset, std::span<std::uint8_t> into) const;
    // Entries the view shows, and those it left out (the walk's bound, the root's, the volume's).
    std::size_t shown() const { return shown_; }
    std::size_t left_out() const { return left_out_; }

private:
    struct Slot {
        Item item;
        std::uint16_t cluster = 0;
    };
    struct Directory {
        std::string key;
        std::size_t parent = 0;  // the root is its own
        std::uint16_t cluster = 0;  // the root has none
        std::uint16_t clusters = 0;
        std::vector<Slot> slots;  // "." and ".." first in a subdirectory
        std::map<Name, std::size_t> by_name;
    };
    struct Run {
        std::uint16_t first = 0, count = 0;
        std::size_t directory = 0;  // the directory it is, or the one that holds the file
        std::optional<std::size_t> file;  // the file's slot in that directory
    };

    void walk(Source& source, const Limits& limits);
    void choose_geometry(const Limits& limits);
    void allocate();
    const Run* run_of(std::uint32_t cluster) const;
    std::uint16_t fat_entry(std::uint32_t cluster) const;
    void boot_sector(std::span<std::uint8_t, kSectorSize> into) const;
    static void directory_entry(const Slot& slot, std::span<std::uint8_t> into);

    Geometry geometry_;
    std::vector<Directory> directories_;  // the root first, then in the walk's order
    std::map<std::string, std::size_t> by_key_;
    std::vector<Run> runs_;  // by first cluster
    std::size_t shown_ = 0, left_out_ = 0;
    std::uint64_t free_bytes_ = 0;
};

}  // namespace pc::fatview
