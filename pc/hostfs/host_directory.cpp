#include "hostfs/host_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace pc {

namespace {

VolumeError from_errno(int e) {
    switch (e) {
        case ENOENT: return VolumeError::NotFound;
        case ENOTDIR: return VolumeError::NotDirectory;
        case EEXIST: return VolumeError::Exists;
        case ENOTEMPTY: return VolumeError::NotEmpty;
        case EACCES:
        case EPERM:
        case EXDEV:
        case ELOOP:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return VolumeError::Denied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return VolumeError::NoSpace;
        default: return VolumeError::Failed;
    }
}

// Closes a descriptor when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

DosStamp stamp_of(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return {0x0021, 0};  // DOS dates start on 1 January 1980
    const int year = std::min(tm.tm_year - 80, 127);
    return {static_cast<std::uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday),
            static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2))};
}

std::time_t time_of(DosStamp s) {
    std::tm tm{};
    tm.tm_year = (s.date >> 9) + 80;
    tm.tm_mon = ((s.date >> 5) & 0x0F) - 1;
    tm.tm_mday = s.date & 0x1F;
    tm.tm_hour = s.time >> 11;
    tm.tm_min = (s.time >> 5) & 0x3F;
    tm.tm_sec = (s.time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

VolumeEntry entry_of(std::string name, const struct stat& st) {
    VolumeEntry e;
    e.name = std::move(name);
    e.directory = S_ISDIR(st.st_mode);
    e.read_only = (st.st_mode & S_IWUSR) == 0;
    e.size = e.directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.stamp = stamp_of(st.st_mtime);
    return e;
}

bool usable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

bool dot_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

// What a descriptor is open on, as the kernel names it; empty when it cannot say.
std::string descriptor_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string out(4096, '\0');
    const ssize_t n = ::readlink(link, out.data(), out.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= out.size()) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

class HostFile final : public VolumeFile {
public:
    explicit HostFile(int fd) : fd_(fd) {}
    ~HostFile() override { ::close(fd_); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    std::int64_t read(std::uint64_t offset, std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(done);
    }
    std::int64_t write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;  // the disk is full
            if (n < 0) return -1;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(done);
    }
    bool resize(std::uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
    std::uint64_t size() const override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    bool set_stamp(DosStamp stamp) override {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_of(stamp), 0}};
        return ::futimens(fd_, times) == 0;
    }

private:
    int fd_;
};

}  // namespace

HostDirectory::HostDirectory(const std::filesystem::path& dir, Access access, Resolution resolution)
    : read_only_(access.read_only), dot_files_(access.dot_files), resolution_(resolution) {
    std::error_code ec;
    path_ = std::filesystem::canonical(dir, ec);
    if (ec) throw std::runtime_error(dir.string() + ": " + ec.message());
    root_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) throw std::runtime_error(dir.string() + ": " + std::strerror(errno));
}

bool HostDirectory::can_check_links() const {
    // Asked of /proc the first time a path is opened (a run that opens only the root never asks).
    if (!can_check_links_) can_check_links_ = descriptor_path(root_) == path_.string();
    return *can_check_links_;
}

HostDirectory::~HostDirectory() {
    if (root_ >= 0) ::close(root_);
}

std::optional<std::string> HostDirectory::relative_path_of(const std::filesystem::path& host) const {
    std::error_code ec;
    const auto full = std::filesystem::weakly_canonical(host, ec);
    if (ec) return std::nullopt;
    const auto rel = full.lexically_relative(path_);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::string out;
    for (const auto& part : rel) {
        if (part == ".") continue;
        out = join(out, part.string());
    }
    return out;
}

bool HostDirectory::outside(std::string_view path) const {
    if (dot_files_) return false;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (dot_name(path.substr(at, end - at))) return true;
        at = end + 1;
    }
    return false;
}

bool HostDirectory::opened_outside(int fd) const {
    if (dot_files_) return false;
    const std::string where = descriptor_path(fd);
    const std::string& root = path_.string();
    if (where == root) return false;
    if (root == "/" ? !where.starts_with('/') : !where.starts_with(root + "/")) return true;  // moved, or unknown
    return outside(std::string_view(where).substr(root == "/" ? 1 : root.size() + 1));
}

int HostDirectory::open_beneath(const std::string& path, int flags, unsigned mode) const {
    if (outside(path)) {
        errno = ENOENT;
        return -1;
    }
    const std::string target = path.empty() ? "." : path;
    struct open_how how {};
    // openat2 refuses flags that mean nothing for O_PATH.
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Without its dot files, a drive follows a link only where it can see what the link led to.
    if (!dot_files_ && !path.empty() && !can_check_links()) how.resolve |= RESOLVE_NO_SYMLINKS;
    if (resolution_ == Resolution::Kernel) {
        const long fd = ::syscall(SYS_openat2, root_, target.c_str(), &how, sizeof how);
        // The root itself (".") is no link and no dot file: only what a path led to is looked up
        // in /proc, which costs a short run more than the rest of its opens together.
        if (fd >= 0 && !path.empty() && opened_outside(static_cast<int>(fd))) {
            // A link led to a dot file. One this open made stays (it is where the link pointed,
            // inside the directory); nothing is read or written through it.
            ::close(static_cast<int>(fd));
            errno = ENOENT;
            return -1;
        }
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    }
    return walk_beneath(target, flags, mode);
}

// Without openat2: one component at a time, following no link at all (a link inside the
// directory is then refused too, which is the safe side).
int HostDirectory::walk_beneath(const std::string& target, int flags, unsigned mode) const {
    int dir = ::dup(root_);
    std::size_t at = 0;
    for (;;) {
        const auto slash = target.find('/', at);
        const std::string part = target.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part == "..") {
            ::close(dir);
            errno = EXDEV;
            return -1;
        }
        const bool last = slash == std::string::npos;
        const int next = last ? ::openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode)
                              : ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        if (last) return next;
        dir = next;
        at = slash + 1;
    }
}

int HostDirectory::open_parent(const std::string& path, std::string& name) const {
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (outside(path)) {
        errno = ENOENT;
        return -1;
    }
    return open_beneath(slash == std::string::npos ? std::string{} : path.substr(0, slash), O_PATH | O_DIRECTORY);
}

VolumeResult<std::vector<VolumeEntry>> HostDirectory::list(const std::string& dir) {
    const int fd = open_beneath(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return {{}, from_errno(errno)};
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return {{}, VolumeError::Failed};
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && (dot_files_ || !dot_name(name))) names.push_back(name);
    }
    // The same entries whatever order the host lists them in.
    std::sort(names.begin(), names.end());
    std::vector<VolumeEntry> out;
    for (auto& name : names) {
        struct stat st {};
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link counts only when it leads to something inside the directory.
            const Fd target(open_beneath(join(dir, name), O_PATH));
            if (target.get() < 0 || ::fstat(target.get(), &st) != 0) continue;
        }
        if (usable(st)) out.push_back(entry_of(std::move(name), st));
    }
    ::closedir(d);
    return {std::move(out), VolumeError::None};
}

VolumeResult<VolumeEntry> HostDirectory::stat(const std::string& path) {
    const Fd fd(open_beneath(path, O_PATH));
    struct stat st {};
    if (fd.get() < 0) return {{}, from_errno(errno)};
    if (::fstat(fd.get(), &st) != 0) return {{}, from_errno(errno)};
    if (!usable(st)) return {{}, VolumeError::Denied};
    return {entry_of(path.substr(path.rfind('/') + 1), st), VolumeError::None};
}

std::optional<std::int64_t> HostDirectory::change_token(const std::string& dir) {
    const Fd fd(open_beneath(dir, O_PATH | O_DIRECTORY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

VolumeResult<std::shared_ptr<VolumeFile>> HostDirectory::open(const std::string& path, OpenMode mode) {
    if (read_only_ && (mode.write || mode.create || mode.truncate)) return {{}, VolumeError::Denied};
    // Non-blocking, so that a FIFO put there cannot hold the open; anything but a plain file
    // is refused below.
    const int flags = (mode.read && mode.write ? O_RDWR : mode.write ? O_WRONLY : O_RDONLY) | O_NONBLOCK;
    // Nothing is made or emptied before what the path leads to is known to be on the drive: a
    // file that is there is opened as it is (through a link, checked where it led) and emptied
    // after; a new one is made exclusively, which follows no link at its last component.
    auto make = [&] {
        std::string name;
        const Fd parent(open_parent(path, name));  // the directory it goes in, checked
        if (parent.get() < 0) return -1;
        return ::openat(parent.get(), name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    };
    int opened = -1;
    if (mode.exclusive) {
        opened = make();
    } else {
        opened = open_beneath(path, flags);
        if (opened < 0 && errno == ENOENT && mode.create) {
            opened = make();
            if (opened < 0 && errno == EEXIST) errno = EACCES;  // a link to nothing, or one that leads off the drive
        }
    }
    Fd fd(opened);
    if (fd.get() < 0) return {{}, from_errno(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {{}, from_errno(errno)};
    if (!S_ISREG(st.st_mode)) return {{}, VolumeError::Denied};
    if (mode.truncate && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return {{}, from_errno(errno)};
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return {std::make_shared<HostFile>(fd.release()), VolumeError::None};
}

VolumeError HostDirectory::remove(const std::string& path) {
    if (read_only_) return VolumeError::Denied;
    std::string name;
    const Fd parent(open_parent(path, name));
    if (parent.get() < 0) return from_errno(errno);
    return ::unlinkat(parent.get(), name.c_str(), 0) == 0 ? VolumeError::None : from_errno(errno);
}

VolumeError HostDirectory::make_directory(const std::string& path) {
    if (read_only_) return VolumeError::Denied;
    std::string name;
    const Fd parent(open_parent(path, name));
    if (parent.get() < 0) return from_errno(errno);
    return ::mkdirat(parent.get(), name.c_str(), 0777) == 0 ? VolumeError::None : from_errno(errno);
}

VolumeError HostDirectory::remove_directory(const std::string& path) {
    if (read_only_) return VolumeError::Denied;
    std::string name;
    const Fd parent(open_parent(path, name));
    if (parent.get() < 0) return from_errno(errno);
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0) return VolumeError::None;
    return errno == EEXIST ? VolumeError::NotEmpty : from_errno(errno);
}

VolumeError HostDirectory::rename(const std::string& from, const std::string& to) {
    if (read_only_) return VolumeError::Denied;
    std::string from_name, to_name;
    const Fd from_dir(open_parent(from, from_name));
    if (from_dir.get() < 0) return from_errno(errno);
    const Fd to_dir(open_parent(to, to_name));
    if (to_dir.get() < 0) return from_errno(errno);
    // Never over an existing entry: DOS refuses that.
    if (::renameat2(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str(), RENAME_NOREPLACE) == 0)
        return VolumeError::None;
    return from_errno(errno);
}

VolumeError HostDirectory::set_read_only(const std::string& path, bool read_only) {
    if (read_only_) return VolumeError::Denied;
    const Fd fd(open_beneath(path, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0) return from_errno(errno);
    if (::fstat(fd.get(), &st) != 0) return from_errno(errno);
    if (!usable(st)) return VolumeError::Denied;
    const mode_t mode = read_only ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
    return ::fchmod(fd.get(), mode & 07777) == 0 ? VolumeError::None : from_errno(errno);
}

VolumeSpace HostDirectory::space() {
    struct statvfs s {};
    if (::fstatvfs(root_, &s) != 0) return {};
    return {static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize, static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize};
}

}  // namespace pc
