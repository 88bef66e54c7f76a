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

// Result files could not be created: nothing has run yet. One line for each file.
class WriteFailure : public std::runtime_error {
public:
    explicit WriteFailure(const std::string& message) : std::runtime_error(message), lines_{message} {}
    explicit WriteFailure(std::vector<std::string> lines)
        : std::runtime_error(lines.empty() ? std::string() : lines.front()), lines_(std::move(lines)) {}
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

class OutputFile final : public Sink {
public:
    static constexpr std::size_t kBuffer = 64 * 1024;

    // Opens the file for writing, making it when it is not there, and changes nothing of what it
    // holds yet, so that a missing directory or a file that cannot be written is found before the
    // run and before any other result file is emptied. Throws WriteFailure.
    static std::unique_ptr<OutputFile> reserve(const std::string& path);
    // The run will write the file: a plain file is cut to its first `keep` bytes (0: emptied;
    // a run resumed from a saved state goes on after what that run wrote), and what is written
    // follows them; a device or pipe is written to as it is. Throws WriteFailure.
    void take(std::uint64_t keep = 0);
    // The run will not: a file reserve() made is removed again; one that was there stays as it was.
    void give_back();
    // Its size now; nothing for anything but a plain file.
    std::optional<std::uint64_t> size() const;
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
    OutputFile(int fd, std::string name, bool owned, bool made = false);
    void write_out(std::span<const std::uint8_t> bytes);
    void fail(int error);
    void give_up();

    int fd_;
    std::string name_;
    bool owned_;
    bool made_;  // reserve() made the file
    std::vector<std::uint8_t> buffer_;
    std::optional<std::string> failure_;
    std::optional<std::uint8_t> last_byte_;
};

}  // namespace pc::frontend
