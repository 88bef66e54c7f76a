// A drive whose files are kept in memory, within set bounds: the web page's drive C:, to which a
// visitor adds files for a program to open and from which they take what it wrote. DOS sees an
// ordinary volume (see dos/volume.hpp): directories, files, the read-only attribute, stamps,
// the space left. Nothing it holds grows past its limits: a write that would go over them
// writes what fits (DOS says the disk is full), and no entry is made past the count.
//
// An open file holds its bytes, as a host file's descriptor does: a file removed while it is
// open stays readable through the handle, and its bytes count against the limit until the last
// handle on it goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/volume.hpp"

namespace pc {

class MemoryVolume final : public Volume {
public:
    struct Limits {
        std::uint64_t bytes = 4 << 20;  // the files' bytes, all together
        std::size_t entries = 256;  // files and directories
    };
    explicit MemoryVolume(Limits limits);
    MemoryVolume() : MemoryVolume(Limits{}) {}

    // --- for the front end
    // Puts a file at `path` ('/' between components), made or written over, and any directory
    // on the way. NoSpace when it does not fit; Denied for a name that is no name ("", ".", "..",
    // a dot file's, a path through a file) or a read-only file in the way.
    VolumeError put(const std::string& path, std::span<const std::uint8_t> bytes, DosStamp stamp = {});
    // A file's bytes, or nothing when `path` is no file.
    std::optional<std::vector<std::uint8_t>> contents(const std::string& path) const;
    struct File {
        std::string path;
        std::uint64_t size = 0;
        bool read_only = false;
        DosStamp stamp;
    };
    // Every file, directories' files included, in the order of their paths.
    std::vector<File> files() const;
    std::uint64_t used_bytes() const;
    const Limits& limits() const { return limits_; }
    // Bumped by every change, by a program or by the front end.
    std::uint64_t changes() const { return budget_->changes; }

    // --- Volume
    bool read_only() const override { return false; }
    // A dot file is nothing a DOS program can name: the drive takes none.
    bool dot_files() const override { return false; }
    std::string describe() const override { return "the page's drive"; }
    VolumeResult<std::vector<VolumeEntry>> list(const std::string& dir) override;
    VolumeResult<VolumeEntry> stat(const std::string& path) override;
    std::optional<std::int64_t> change_token(const std::string& dir) override;
    VolumeResult<std::shared_ptr<VolumeFile>> open(const std::string& path, OpenMode mode) override;
    VolumeError remove(const std::string& path) override;
    VolumeError make_directory(const std::string& path) override;
    VolumeError remove_directory(const std::string& path) override;
    VolumeError rename(const std::string& from, const std::string& to) override;
    VolumeError set_read_only(const std::string& path, bool read_only) override;
    VolumeSpace space() override;

    // The bytes of all files alive (the volume's and those only handles still hold) and the
    // count of changes, shared with every file so that each growth is checked against the limit.
    struct Budget {
        std::uint64_t used = 0;
        std::uint64_t limit = 0;
        std::uint64_t changes = 0;
    };
    // A file's bytes and stamp, shared by its entry and its handles; the bytes count against
    // the budget for as long as they exist.
    class Data {
    public:
        explicit Data(std::shared_ptr<Budget> budget) : budget_(std::move(budget)) {}
        ~Data() { budget_->used -= bytes_.size(); }
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        const std::vector<std::uint8_t>& bytes() const { return bytes_; }
        // To `size` bytes (zeros added); false when growing would pass the limit.
        bool resize(std::uint64_t size);
        // As many of `from` at `offset` as the limit lets in; how many.
        std::uint64_t write(std::uint64_t offset, std::span<const std::uint8_t> from);
        void changed() { ++budget_->changes; }
        DosStamp stamp{0x0021, 0};  // 1 January 1980 until DOS or the front end sets one

    private:
        std::shared_ptr<Budget> budget_;
        std::vector<std::uint8_t> bytes_;
    };

private:
    struct Node {
        bool directory = false;
        bool read_only = false;
        DosStamp stamp{0x0021, 0};  // a directory's; a file's is its data's
        std::shared_ptr<Data> data;  // a file's
        VolumeEntry entry(std::string name) const;
    };
    // The node at `path` ("" is the root), or null.
    Node* find(const std::string& path);
    const Node* find(const std::string& path) const;
    // Whether `path` can be made: its parent is a directory and it is a name.
    VolumeError can_make(const std::string& path) const;
    void changed() { ++budget_->changes; }

    Limits limits_;
    std::shared_ptr<Budget> budget_;
    std::map<std::string, Node> nodes_;  // by path; the root is not among them
    Node root_;
};

}  // namespace pc
