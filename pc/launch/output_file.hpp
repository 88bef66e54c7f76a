// A result file that dosrun writes while the run goes: bytes gather in a bounded buffer and go
// out with write(2), every write checked. The first failure is kept as a one-line message that
// names the file and the system's reason; after it the file takes nothing more, and the run and
// every other result go on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/sink.hpp"

namespace pc::frontend {

// A result file could not be created: nothing has run yet.
class WriteFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile final : public Sink {
public:
    static constexpr std::size_t kBuffer = 64 * 1024;

    // Creates the file or empties it, now, so that a missing directory or a file that cannot be
    // written is found before the run. Throws WriteFailure.
    static std::unique_ptr<OutputFile> create(const std::string& path);
    // Goes on with a file an earlier run wrote `length` bytes of (a run resumed from its saved
    // state): what follows is written after them, anything beyond them cut off. A file that
    // holds less than that is emptied, `short_by` then set to say so, and gets only what
    // follows. A device or pipe is written to as it is. Throws WriteFailure.
    static std::unique_ptr<OutputFile> continued(const std::string& path, std::uint64_t length, bool& short_by);
    // dosrun's own standard output (left open at the end).
    static std::unique_ptr<OutputFile> standard_output();

    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    using Sink::write;
    void write(std::span<const std::uint8_t> bytes) override;
    // Writes out what is gathered.
    void flush();
    // Flushes and closes the file; a failure of either is kept.
    void close();

    const std::string& name() const { return name_; }
    // Whether what was written ends inside a line (a last byte other than a line feed).
    bool ends_mid_line() const { return last_byte_ && *last_byte_ != '\n'; }
    // "cannot write NAME: reason", once something failed.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    OutputFile(int fd, std::string name, bool owned);
    void write_out(std::span<const std::uint8_t> bytes);
    void fail(int error);

    int fd_;
    std::string name_;
    bool owned_;
    std::vector<std::uint8_t> buffer_;
    std::optional<std::string> failure_;
    std::optional<std::uint8_t> last_byte_;
};

}  // namespace pc::frontend
