// The event trace of a run: one line per DOS and BIOS service call with its key registers, and
// notes from the platform (a critical error's answer, a handler that changed registers). A line
// that repeats the one before it is counted instead of written again, so that a program that
// polls a service in a loop gives one line and a count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class Trace {
public:
    void enable(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    // `when` is the instruction count at the call.
    void add(std::uint64_t when, std::string text);

    // Platform notes are kept whether or not the trace is on (tests read them).
    void note(std::uint64_t when, std::string text);
    const std::vector<std::string>& notes() const { return notes_; }

    // The trace as text, one line each, with repeat counts folded in.
    std::string text() const;
    std::vector<std::string> lines() const;

    // For a front end that shows the latest calls of a run that may go on for ever: only the
    // last `count` entries (or a few more) are kept; 0 keeps them all.
    void keep_last(std::size_t count) { keep_ = count; }
    // The last `count` lines, as lines() gives them.
    std::vector<std::string> last_lines(std::size_t count) const;
    // Bumped by every line or repeat added, so a watcher knows when to look again.
    std::uint64_t changes() const { return changes_; }

private:
    struct Entry {
        std::uint64_t when;
        std::string text;
        std::uint64_t repeats = 0;
    };
    void push(Entry entry);
    static std::string format(const Entry& e);

    bool enabled_ = false;
    std::size_t keep_ = 0;
    std::uint64_t changes_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::string> notes_;
};

}  // namespace pc
