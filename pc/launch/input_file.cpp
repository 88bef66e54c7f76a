#include "launch/input_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "launch/options.hpp"
#include "output/printable.hpp"

namespace pc::frontend {

namespace {

std::string size_text(std::size_t bytes) {
    return bytes % (1u << 20) == 0 ? fmt::format("{} MiB", bytes >> 20) : fmt::format("{} bytes", bytes);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

namespace fs = std::filesystem;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The one file of `dir` named `name` whatever the case; nothing when none or several are. A
// directory is looked through up to a bound, as every input is.
std::optional<fs::path> one_named(const fs::path& dir, const std::string& name) {
    constexpr std::size_t kMostLooked = 1u << 16;
    std::error_code ec;
    std::optional<fs::path> found;
    std::size_t looked = 0;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
         !ec && it != end && looked < kMostLooked; it.increment(ec), ++looked) {
        const std::string entry = it->path().filename().string();
        std::error_code kind;
        if (!same_name(entry, name) || !it->is_regular_file(kind)) continue;
        if (found) return std::nullopt;
        found = dir / entry;
    }
    return found;
}

}  // namespace

std::string find_program(const std::string& path,
                         const std::function<std::optional<fs::path>(const std::string&)>& along_path,
                         const std::function<std::optional<fs::path>()>& builtin) {
    std::error_code ec;
    if (path.empty()) return path;
    // A directory is not a program: the sources' greet/ does not hide GREET.EXE.
    const fs::file_type type = fs::status(path, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::directory) return path;
    const fs::path given(path);
    const std::string name = given.filename().string();
    if (name.empty()) return path;
    const auto look_in = [&](const fs::path& dir) -> std::optional<fs::path> {
        if (const auto found = one_named(dir, name)) return found;
        if (!given.has_extension())
            for (const char* extension : {".COM", ".EXE", ".BAT"})
                if (const auto found = one_named(dir, name + extension)) return found;
        return std::nullopt;
    };
    if (const auto found = look_in(given.parent_path())) return found->string();
    // A bare name, found nowhere here, is looked for along DOS's PATH, then among the programs
    // that come with dosrun.
    if (given.has_parent_path()) return path;
    if (const auto found = along_path(name)) return found->string();
    if (const auto dir = builtin())
        if (const auto found = look_in(*dir)) return found->string();
    return path;
}

std::vector<std::uint8_t> read_input(const std::string& path, const InputKind& kind) {
    const auto failure = [&](const std::string& reason) {
        return LoadFailure(fmt::format("cannot read {}: {}", printable(path), reason));
    };
    // Not blocking: opening a FIFO nobody writes to yet must not wait for a writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) throw failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw failure(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw failure(std::strerror(EISDIR));
    const bool regular = S_ISREG(st.st_mode);
    if (regular && static_cast<std::uint64_t>(st.st_size) > kind.limit)
        throw failure(
            fmt::format("it is {} bytes, more than the {} {} can be", st.st_size, size_text(kind.limit), kind.what));

    std::vector<std::uint8_t> bytes;
    // As much as it can be at most (pages not written to cost nothing), so that it never grows
    // past its limit by doubling.
    bytes.reserve(regular ? static_cast<std::size_t>(st.st_size) : kind.limit + 1);
    // Not zeroed: a read fills what it gives, and pages it never reaches are never touched (an
    // 80-byte program needs one).
    constexpr std::size_t kChunk = 64 * 1024;
    const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    for (;;) {
        if (!regular) {
            pollfd p{fd.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kInputSilence).count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0)
                throw failure(fmt::format("nothing came from it for {} seconds (a device or a pipe that does not end?)",
                                          kInputSilence.count()));
        }
        // One byte past the limit is enough to know it is too long.
        const std::size_t want = std::min(kChunk, kind.limit + 1 - bytes.size());
        const ssize_t n = ::read(fd.get(), chunk.get(), want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) throw failure(std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.get(), chunk.get() + n);
        if (bytes.size() > kind.limit)
            throw failure(fmt::format("it goes on past the {} {} can be", size_text(kind.limit), kind.what));
    }
    return bytes;
}

std::string read_input_text(const std::string& path, const InputKind& kind) {
    const std::vector<std::uint8_t> bytes = read_input(path, kind);
    std::string text(bytes.begin(), bytes.end());
    // A byte-order mark, as some editors put at the start of a text file: UTF-8's is skipped;
    // UTF-16, which no text here is, is refused with its name rather than read as garbage.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        throw LoadFailure(
            fmt::format("cannot read {}: it is UTF-16 text (it starts with a byte-order mark); save it "
                        "as UTF-8",
                        printable(path)));
    return text;
}

}  // namespace pc::frontend
