// What DOS needs from the storage behind a drive letter: a tree of directories and files named
// as the host names them. DOS itself turns those names into 8.3 names, resolves DOS paths,
// keeps the file table and answers with its error codes (see dos/drives.hpp); a volume only
// does what it is asked, inside itself, with paths relative to its root ("" is the root, '/'
// between components).
//
// The one implementation is a host directory (pc/hostfs, Linux only); a build without it has no
// drives, and DOS answers as a PC with no disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pc {

// How a volume operation failed, in host terms; DOS maps each to its own error code.
enum class VolumeError : std::uint8_t {
    None = 0,
    NotFound,  // no such entry
    NotDirectory,  // a component of the path is not a directory
    Exists,  // the entry to be made is already there
    NotEmpty,  // a directory to be removed still holds entries
    Denied,  // the host does not allow it (permissions, a read-only volume, a way out)
    NoSpace,  // the host's disk is full
    Failed,  // any other host failure
};

// A date and time as DOS keeps them in a directory entry (local time).
struct DosStamp {
    std::uint16_t date = 0;  // bits 15-9 year - 1980, 8-5 month, 4-0 day
    std::uint16_t time = 0;  // bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
    bool operator==(const DosStamp&) const = default;
};

// One entry of a host directory.
struct VolumeEntry {
    std::string name;  // the host's name for it
    bool directory = false;
    bool read_only = false;
    std::uint64_t size = 0;
    DosStamp stamp;
};

// An open file of a volume. Reads and writes give their own position, so handles that share
// the file keep theirs in DOS's file table.
class VolumeFile {
public:
    virtual ~VolumeFile() = default;
    // Bytes read (fewer at the end of the file), or -1 on a host failure.
    virtual std::int64_t read(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
    // Bytes written (fewer when the disk is full), or -1 on a host failure.
    virtual std::int64_t write(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual bool resize(std::uint64_t size) = 0;
    virtual std::uint64_t size() const = 0;
    virtual bool set_stamp(DosStamp stamp) = 0;
};

template <class T>
struct VolumeResult {
    T value{};
    VolumeError error = VolumeError::None;
    bool ok() const { return error == VolumeError::None; }
};

struct VolumeSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
};

class Volume {
public:
    virtual ~Volume() = default;
    virtual bool read_only() const = 0;
    // Whether the host's dot files and dot directories are on it (DOS shows them hidden).
    virtual bool dot_files() const = 0;
    // Where it is, for messages and the report.
    virtual std::string describe() const = 0;

    // The entries of a directory, in no particular order (DOS sorts them). Entries a DOS
    // program cannot use (sockets, devices, links that lead out of the volume) are left out.
    virtual VolumeResult<std::vector<VolumeEntry>> list(const std::string& dir) = 0;
    virtual VolumeResult<VolumeEntry> stat(const std::string& path) = 0;
    // Something that changes whenever the directory's entries change (the host's modification
    // time of it), so a listing can be kept until then; nothing when there is no such thing.
    virtual std::optional<std::int64_t> change_token(const std::string& dir) = 0;

    struct OpenMode {
        bool read = true;
        bool write = false;
        bool create = false;  // make it when it is not there
        bool truncate = false;  // empty it
        bool exclusive = false;  // fail with Exists when it is there
    };
    virtual VolumeResult<std::shared_ptr<VolumeFile>> open(const std::string& path, OpenMode mode) = 0;
    virtual VolumeError remove(const std::string& path) = 0;
    virtual VolumeError make_directory(const std::string& path) = 0;
    virtual VolumeError remove_directory(const std::string& path) = 0;
    virtual VolumeError rename(const std::string& from, const std::string& to) = 0;
    virtual VolumeError set_read_only(const std::string& path, bool read_only) = 0;
    virtual VolumeSpace space() = 0;
};

// A drive letter and what is behind it.
struct DriveMount {
    char letter = 'C';
    std::shared_ptr<Volume> volume;
};

}  // namespace pc
