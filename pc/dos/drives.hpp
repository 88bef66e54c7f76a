// DOS's drives: the letters, the current drive and each drive's current directory, and DOS
// paths resolved to the volume behind them. Names go through DOS's rules (8.3, upper case,
// matched against the DOS names of the host's entries); ".." at the root stays at the root;
// a path that is too long, names a drive that is not there or holds a character DOS refuses
// gives DOS's error code. Listings come in a fixed order (by DOS name), so runs repeat exactly.
//
// Only names taken from a listing or made by DOS's rules reach a volume, and the volume itself
// keeps every path inside its directory.
//
// A directory's listing is read from the host once and then kept: what DOS itself changes in it
// (an entry made, removed or renamed, a file written) is changed in the kept listing, so a
// program that makes N files costs O(N log N), not a listing of the whole directory per file;
// a change the host made meanwhile (the directory's modification time moved) reads it again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/errors.hpp"
#include "dos/names.hpp"
#include "dos/volume.hpp"

namespace pc {

// An entry of a directory as DOS shows it.
struct DosEntry {
    dosname::Fcb name{};
    std::string host;  // the host's name ("." and ".." for those two)
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
    DosStamp stamp;
};

namespace attr {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
inline constexpr std::uint8_t kDevice = 0x40;
}  // namespace attr

// How a path is read: what its last component may be.
struct PathRules {
    bool wildcards = false;  // the last component may hold ? and *
    bool directory = false;  // the path names a directory: a trailing backslash is allowed
};

class Drives {
public:
    explicit Drives(std::vector<DriveMount> mounts);

    // 0 = A:. The current drive is C:, or the first drive there is.
    int current() const { return current_; }
    bool select(int drive);
    bool exists(int drive) const;
    int last_drive() const;  // for 0Eh: at least E:, as DOS's LASTDRIVE
    Volume* volume(int drive) const;
    // The drive's current directory without drive and leading backslash ("" the root).
    const std::string& directory(int drive) const;
    // Makes `dir` (an absolute DOS directory, as from resolve) the drive's current directory.
    void set_directory(int drive, std::string dir);

    struct Path {
        std::uint8_t error = 0;  // DOS error: 3 path not found, 15 no such drive, 2 ...
        int drive = -1;
        std::string dos_dir;  // "SUB\DIR" (canonical, no drive, no leading backslash)
        std::string host_dir;  // the same directory as the volume names it
        std::optional<dosname::Fcb> name;  // the last component (none for a root or a directory path)
        std::optional<DosEntry> entry;  // what is there by that name
        std::string_view device;  // the last component names a device
        // "C:\SUB\NAME.EXT" for the trace and messages.
        std::string dos() const;
        std::string host() const;  // host path of the entry (or of the name to be made)
    };
    using Rules = PathRules;
    // Resolves a DOS path as INT 21h gets it.
    Path resolve(std::string_view text, Rules rules = {}) const;

    // A directory's entries by DOS name.
    using Entries = std::map<dosname::Fcb, DosEntry>;
    // The directory's entries without "." and "..", as kept (valid until the next call); nothing
    // if the directory cannot be listed.
    const Entries& entries_of(int drive, const std::string& host_dir) const;
    // "." and ".." of a subdirectory, dated as the directory is.
    std::vector<DosEntry> dot_entries(int drive, const std::string& host_dir) const;
    // The DOS path ("C:\SUB\NAME.EXT") of a host path relative to a drive's directory, walking
    // its listings; nothing if a component is not there.
    std::optional<std::string> dos_path_of(int drive, const std::string& host_relative) const;
    // What DOS changed in a directory it has just resolved a path in, kept in its listing: an
    // entry made (by its host name, which DOS made from an 8.3 name), an entry removed, a file's
    // size, date or attributes changed (looked up again when the listing is next used).
    void added(int drive, const std::string& host_dir, const std::string& host_name) const;
    void removed(int drive, const std::string& host_dir, const dosname::Fcb& name) const;
    void touched(int drive, const std::string& host_dir, const dosname::Fcb& name) const;
    // The directory's listing is read again when next used.
    void forget(int drive, const std::string& host_dir) const;
    void forget_all() const {
        cache_.clear();
        ++changes_;
    }
    // Counts what DOS changed on its drives and changes the host made that a listing found: a
    // view worked out from the drives (dos/absolute.hpp) is current while this stays the same.
    std::uint64_t changes() const { return changes_; }
    // The host name a new entry of that DOS name gets.
    static std::string host_name_for(const dosname::Fcb& name) { return dosname::text(name); }

    // For snapshots: the current drive and each drive's current directory (the volumes stay).
    template <class A>
    void fields(A& a) {
        a(current_);
        for (auto& d : drives_) a(d.directory);
        a(changes_);  // a view worked out before the snapshot is current again after it
        if (a.reading()) cache_.clear();
    }

private:
    struct Drive {
        std::shared_ptr<Volume> volume;
        std::string directory;
    };
    std::vector<Drive> drives_;  // by letter, A: first
    int current_ = 2;

    // Listings kept, the most recently used last.
    struct Listing {
        int drive;
        std::string dir;
        std::optional<std::int64_t> token;
        Entries entries;  // without "." and ".."
        // Some entry has an alias: one removed may change another's (they are numbered in the
        // host names' order), so a removal reads the listing again.
        bool aliased = false;
        std::set<dosname::Fcb> touched;  // entries to be looked up again
    };
    static constexpr std::size_t kListingsKept = 32;
    static constexpr std::size_t kEntriesKept = 131072;
    mutable std::vector<Listing> cache_;
    mutable std::uint64_t changes_ = 0;
    // The listing kept for a directory, made current; nothing when there is none.
    Listing* kept(int drive, const std::string& host_dir) const;
    // What DOS shows of a host entry, under the DOS name it has.
    static DosEntry dos_entry(const dosname::Fcb& name, const VolumeEntry& e);
    // The entry of that DOS name in the directory, if there is one (valid until the next listing).
    const DosEntry* find(int drive, const std::string& host_dir, const dosname::Fcb& name) const;
};

}  // namespace pc
