// The event trace of a run: one line per DOS and BIOS service call with its key registers, and
// notes from the platform (a critical error's answer, a handler that changed registers). A line
// that repeats the one before it is counted instead of written again, so that a program that
// polls a service in a loop gives one line and a count.
//
// Lines go to the trace's sink as the run makes them (a line is held back only while it may
// still repeat), and nothing is formatted while the trace is off. A front end that shows the
// latest calls can have the last few kept as well; nothing else is kept.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/sink.hpp"

namespace pc {

class Trace {
public:
    void enable(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    // Where the lines go, each with its '\n'; without a sink they are made (when on) and dropped.
    void set_sink(Sink* sink) { sink_ = sink; }
    // The most bytes the sink gets: the line that would pass it is replaced by one that says the
    // trace is cut there, and nothing follows.
    void set_limit(std::uint64_t bytes) { limit_ = bytes; }
    // Whether the trace reached its limit.
    bool cut() const { return cut_; }

    // A line, `when` being the instruction count at the call. log() formats it only when the
    // trace is on; add() takes it made.
    template <class... Args>
    void log(std::uint64_t when, fmt::format_string<Args...> format, Args&&... args) {
        if (enabled_) add_line(when, fmt::format(format, std::forward<Args>(args)...));
    }
    void add(std::uint64_t when, std::string text) {
        if (enabled_) add_line(when, std::move(text));
    }

    // Platform notes are kept whether or not the trace is on (tests read them): the first
    // kKeptNotes of them, and how many there were.
    static constexpr std::size_t kKeptNotes = 64;
    template <class... Args>
    void log_note(std::uint64_t when, fmt::format_string<Args...> format, Args&&... args) {
        ++notes_made_;
        if (enabled_ || notes_.size() < kKeptNotes) add_note(when, fmt::format(format, std::forward<Args>(args)...));
    }
    void note(std::uint64_t when, std::string text) {
        ++notes_made_;
        add_note(when, std::move(text));
    }
    const std::vector<std::string>& notes() const { return notes_; }
    std::uint64_t notes_made() const { return notes_made_; }

    // Sends the line held back for its repeats: at the end of the run.
    void flush();

    // For a front end that shows the latest calls: the last `count` lines made (or a few more)
    // are kept besides going to the sink.
    void keep_last(std::size_t count) { keep_ = count; }
    // The last `count` of the lines kept, the one still counting its repeats included.
    std::vector<std::string> last_lines(std::size_t count) const;
    // Bumped by every line or repeat added, so a watcher knows when to look again.
    std::uint64_t changes() const { return changes_; }

    // Where the trace is, for snapshots. As a result channel does, the sink gets each line once:
    // lines made again after going back to a snapshot are not sent again.
    template <class A>
    void fields(A& a) {
        a(enabled_)(held_)(kept_)(changes_)(notes_)(notes_made_)(sent_)(sent_bytes_)(cut_);
    }

    // How far the trace has got: lines sent since the start, and their bytes when a sink has them.
    struct Mark {
        std::uint64_t lines = 0;
        std::uint64_t bytes = 0;
        template <class A>
        void fields(A& a) {
            a(lines)(bytes);
        }
    };
    // Where the trace stood before the last flush() sent the line it held: a run resumed from
    // a saved state takes that line back, since it may go on repeating.
    Mark before_flush() const { return before_flush_; }
    // For a run resumed in another process: the sink already has what came up to `mark`.
    void resume_after(Mark mark) { written_ = mark.lines; }

private:
    struct Entry {
        std::uint64_t when = 0;
        std::string text;
        std::uint64_t repeats = 0;

        template <class A>
        void fields(A& a) {
            a(when)(text)(repeats);
        }
    };
    void add_line(std::uint64_t when, std::string text);
    void add_note(std::uint64_t when, std::string text);
    void send(Entry e);
    static std::string format(const Entry& e);

    bool enabled_ = false;
    Sink* sink_ = nullptr;
    std::optional<Entry> held_;
    std::size_t keep_ = 0;
    std::deque<Entry> kept_;
    std::uint64_t changes_ = 0;
    std::vector<std::string> notes_;
    std::uint64_t notes_made_ = 0;
    std::uint64_t sent_ = 0;  // lines sent since the start
    std::uint64_t sent_bytes_ = 0;  // ... and their bytes, with a sink to send them to
    std::optional<std::uint64_t> limit_;
    bool cut_ = false;
    Mark before_flush_;
    std::uint64_t written_ = 0;  // the most lines that went to the sink
};

}  // namespace pc
