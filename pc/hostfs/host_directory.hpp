// A host directory as a DOS drive (Linux). Every path is resolved by the kernel inside the
// directory (openat2 with RESOLVE_BENEATH, or a walk that follows no link on kernels without
// it), so a link that leads out, a ".." or an absolute path can never reach anything outside:
// nothing outside the directory is read, written or even looked at. A read-only drive opens
// nothing for writing and changes nothing. Dot files and dot directories (a home directory's
// .bashrc, .ssh) are outside the drive too unless it is made to let them in: never listed,
// opened, made, removed or renamed, by their own names or through a link that leads to one
// (what a descriptor was opened on is checked where the kernel says, /proc/self/fd; without
// /proc no link is followed at all).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dos/volume.hpp"

namespace pc {

class HostDirectory final : public Volume {
public:
    // How paths are resolved: by openat2 (falling back to the walk on a kernel without it), or
    // always by the walk (for tests of the fallback).
    enum class Resolution { Kernel, Walk };
    // What the drive may do and see.
    struct Access {
        bool read_only = false;
        bool dot_files = false;  // dot files and dot directories are on the drive (DOS: hidden)
    };
    // Throws std::runtime_error ("DIR: reason") when the directory cannot be opened.
    HostDirectory(const std::filesystem::path& dir, Access access, Resolution resolution = Resolution::Kernel);
    ~HostDirectory() override;
    HostDirectory(const HostDirectory&) = delete;
    HostDirectory& operator=(const HostDirectory&) = delete;

    // The path of a host file relative to this directory ('/' between components) when it lies
    // inside it.
    std::optional<std::string> relative_path_of(const std::filesystem::path& host) const;
    // The host path of a path relative to this directory, as a volume's paths are.
    std::filesystem::path host_path_of(const std::string& relative) const { return path_ / relative; }

    bool read_only() const override { return read_only_; }
    bool dot_files() const override { return dot_files_; }
    std::string describe() const override { return path_.string(); }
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

private:
    // A descriptor for `path` opened beneath the root, or -1 with errno set.
    int open_beneath(const std::string& path, int flags, unsigned mode = 0) const;
    // The directory holding the last component of `path`, opened beneath the root, and that
    // component; -1 with errno set.
    int open_parent(const std::string& path, std::string& name) const;

    int walk_beneath(const std::string& target, int flags, unsigned mode) const;
    // Whether a path relative to the root names a dot file or passes through a dot directory
    // that is not on the drive.
    bool outside(std::string_view path) const;
    // Whether what a descriptor was opened on lies in such a place, whatever links led there.
    bool opened_outside(int fd) const;

    std::filesystem::path path_;
    int root_ = -1;
    bool read_only_;
    bool dot_files_;
    Resolution resolution_;
    // The kernel tells what a descriptor is open on (/proc/self/fd), so links may be followed
    // and what they lead to checked; otherwise a drive without its dot files follows none.
    // Known once a path beneath the root is first opened.
    bool can_check_links() const;
    mutable std::optional<bool> can_check_links_;
};

}  // namespace pc
