#include "launch/output_file.hpp"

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

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path) {
    const std::optional<int> own = inherited(path);
    const int fd = own ? ::fcntl(*own, F_DUPFD_CLOEXEC, 3)
                       : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) throw WriteFailure(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    return std::unique_ptr<OutputFile>(new OutputFile(fd, path, true));
}

std::unique_ptr<OutputFile> OutputFile::continued(const std::string& path, std::uint64_t length, bool& short_by) {
    short_by = false;
    const std::optional<int> own = inherited(path);
    const int fd =
        own ? ::fcntl(*own, F_DUPFD_CLOEXEC, 3) : ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) throw WriteFailure(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    std::unique_ptr<OutputFile> file(new OutputFile(fd, path, true));
    struct stat st {};
    if (own || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return file;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    short_by = size < length;
    const auto keep = static_cast<off_t>(short_by ? 0 : length);
    if (::ftruncate(fd, keep) != 0 || ::lseek(fd, keep, SEEK_SET) < 0)
        throw WriteFailure(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    return file;
}

std::unique_ptr<OutputFile> OutputFile::standard_output() {
    return std::unique_ptr<OutputFile>(new OutputFile(STDOUT_FILENO, "standard output", false));
}

OutputFile::OutputFile(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a descriptor left non-blocking
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        fail(n < 0 ? errno : ENOSPC);
    }
}

void OutputFile::fail(int error) {
    failure_ = fmt::format("cannot write {}: {}", name_, std::strerror(error));
    buffer_.clear();
}

}  // namespace pc::frontend
