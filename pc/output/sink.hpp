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
    void write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::string text() const { return {bytes_.begin(), bytes_.end()}; }
    // What came since the last take, leaving the sink empty.
    std::vector<std::uint8_t> take() { return std::exchange(bytes_, {}); }

private:
    std::vector<std::uint8_t> bytes_;
};

// One result stream: counts what passes and hands it to every attached sink.
//
// A debugger can take the run back to an earlier instruction and run it forward again, which
// produces the same bytes again: attached sinks (results: files, the terminal) get each byte
// once, only what lies beyond the furthest point written. Observers that belong to the run
// itself (a scenario watching the output) are told every byte, again when it comes again.
class Channel {
public:
    void attach(Sink& sink) { sinks_.push_back(&sink); }
    void detach(const Sink& sink) { std::erase(sinks_, &sink); }
    void observe(Sink& sink) { observers_.push_back(&sink); }
    void unobserve(const Sink& sink) { std::erase(observers_, &sink); }

    void write(std::span<const std::uint8_t> bytes) {
        const std::uint64_t start = count_;
        count_ += bytes.size();
        for (Sink* s : observers_) s->write(bytes);
        if (count_ <= written_) return;  // produced again after going back: out already
        const auto fresh = bytes.subspan(static_cast<std::size_t>(written_ > start ? written_ - start : 0));
        written_ = count_;
        for (Sink* s : sinks_) s->write(fresh);
    }
    void put(std::uint8_t byte) { write(std::span(&byte, 1)); }
    void write(std::string_view text) {
        write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Bytes that passed since the start.
    std::uint64_t count() const { return count_; }
    // The furthest count that went out to the sinks.
    std::uint64_t written() const { return written_; }
    // For saved states that resume in a new process: what went out before is out.
    void set_written(std::uint64_t n) { written_ = n; }

    // Where the stream is, for snapshots (what went out stays out).
    template <class A>
    void fields(A& a) {
        a(count_);
    }

private:
    std::vector<Sink*> sinks_;
    std::vector<Sink*> observers_;
    std::uint64_t count_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace pc
