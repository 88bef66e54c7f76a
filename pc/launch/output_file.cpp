#include "launch/output_file.hpp"

#include "launch/signals.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace pc::frontend {

namespace {

// dosrun's own streams named as files (--report /dev/stderr): written through the descriptor it
// already has, so that the shell's "> file" behind it is not emptied and written over again.
std::optional<int> inherited(const std::string& path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view number = std::string_view(path).substr(prefix.size());
        int fd = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
        if (error == std::errc{} && end == number.data() + number.size() && !number.empty()) return fd;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::reserve(const std::string& path) {
    if (const std::optional<int> own = inherited(path)) {
        const int fd = ::fcntl(*own, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) throw WriteFailure(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
        return std::unique_ptr<OutputFile>(new OutputFile(fd, path, true));
    }
    // Made here, or there already (then opened as it is, nothing of it cut yet).
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    bool made = true;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::open(path.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), kFlags | O_CREAT, 0666);  // a link to nothing yet
    }
    if (fd < 0) throw WriteFailure(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    return std::unique_ptr<OutputFile>(new OutputFile(fd, path, true, made));
}

void OutputFile::take(std::uint64_t keep) {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0 || ::lseek(fd_, static_cast<off_t>(keep), SEEK_SET) < 0)
        throw WriteFailure(fmt::format("cannot write {}: {}", name_, std::strerror(errno)));
    made_ = false;
}

void OutputFile::give_back() {
    if (fd_ < 0) return;
    // Only the file this run made, and only while the name still leads to it.
    struct stat mine {
    }, named{};
    if (made_ && ::fstat(fd_, &mine) == 0 && ::stat(name_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino)
        ::unlink(name_.c_str());
    buffer_.clear();
    if (owned_) ::close(fd_);
    fd_ = -1;
}

std::optional<std::uint64_t> OutputFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::unique_ptr<OutputFile> OutputFile::standard_output() {
    return std::unique_ptr<OutputFile>(new OutputFile(STDOUT_FILENO, "standard output", false));
}

OutputFile::OutputFile(int fd, std::string name, bool owned, bool made)
    : fd_(fd), name_(std::move(name)), owned_(owned), made_(made) {
    buffer_.reserve(kBuffer);
}

OutputFile::~OutputFile() { close(); }

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (failure_) return;
    if (!bytes.empty()) last_byte_ = bytes.back();
    if (buffer_.size() + bytes.size() > kBuffer) {
        flush();
        // A write as large as the buffer goes out as it is, without a copy.
        if (bytes.size() >= kBuffer) {
            write_out(bytes);
            return;
        }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::flush() {
    if (!buffer_.empty()) write_out(buffer_);
    buffer_.clear();
}

void OutputFile::close() {
    if (fd_ < 0) return;
    flush();
    if (owned_ && ::close(fd_) != 0 && !failure_) fail(errno);
    fd_ = -1;
}

void OutputFile::write_out(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && !failure_) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        // A write that blocks for longer than a signal's ending may take gives up (the signal
        // that ends the wait is the ending's timer).
        if (n < 0 && errno == EINTR) {
            if (SignalWatch::overdue()) give_up();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a descriptor left non-blocking
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, -1);
            if (SignalWatch::overdue()) give_up();
            continue;
        }
        fail(n < 0 ? errno : ENOSPC);
    }
}

void OutputFile::give_up() {
    failure_ = fmt::format("cannot write {}: it took nothing for {} seconds after the signal that ended the run", name_,
                           SignalWatch::kEndingGraceSeconds);
    buffer_.clear();
}

void OutputFile::fail(int error) {
    failure_ = fmt::format("cannot write {}: {}", name_, std::strerror(error));
    buffer_.clear();
}

}  // namespace pc::frontend
