// Where a run's results go while it runs: byte sinks, and the channels that carry each result
// (the console, standard output redirected to a file, the printer's paper, the trace) to them.
//
// The machine knows nothing of files: it writes each result into its channel, which counts the
// bytes and hands them on to whatever sinks a front end or a test attached. A front end attaches
// a file written as the run goes; a test attaches a MemorySink that keeps everything; with no
// sink attached the bytes are counted and go nowhere. So nothing the machine keeps grows with
// what a program writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    void write(std::string_view text) {
        write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
};

// Keeps every byte: for tests that compare whole outputs, and front ends that take what came
// since they last looked.
class MemorySink final : public Sink {
public:
    using Sink::write;
    void write(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::string text() const { return {bytes_.begin(), bytes_.end()}; }
    // What came since the last take, leaving the sink empty.
    std::vector<std::uint8_t> take() { return std::exchange(bytes_, {}); }

private:
    std::vector<std::uint8_t> bytes_;
};

// One result stream: counts what passes and hands it to every attached sink.
class Channel {
public:
    void attach(Sink& sink) { sinks_.push_back(&sink); }
    void detach(const Sink& sink) { std::erase(sinks_, &sink); }

    void write(std::span<const std::uint8_t> bytes) {
        count_ += bytes.size();
        for (Sink* s : sinks_) s->write(bytes);
    }
    void put(std::uint8_t byte) { write(std::span(&byte, 1)); }
    void write(std::string_view text) {
        write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Bytes that passed since the start.
    std::uint64_t count() const { return count_; }

private:
    std::vector<Sink*> sinks_;
    std::uint64_t count_ = 0;
};

}  // namespace pc
