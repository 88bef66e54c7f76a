// The terminal dosrun runs in, as one object: while it lives the terminal is in raw mode (no
// echo, no signals from Ctrl-C, Ctrl-Z or Ctrl-\, every key read at once); when it goes, at a
// normal end, on an exception or after a signal, the terminal is as it was before.
//
// It starts in line mode: the normal screen, written to as any command writes to it. The full
// screen (the alternate screen drawn through curses, with mouse reporting) is entered once the
// front end needs it and left at the end, after which the normal screen is back with the cursor
// where line mode left it. A terminal that cannot place the cursor (TERM=dumb, or a TERM this
// system has no description of) stays in line mode for good.
//
// Input is read as bytes and decoded here (terminal_decoder.hpp), not by curses: curses knows
// only the mouse encoding the terminal's description names, and types every other report into
// the program as keys. The terminal is the standard streams, or its controlling terminal
// (/dev/tty) when they are redirected.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "launch/signals.hpp"
#include "terminal/terminal_decoder.hpp"
#include "terminal/terminal_input.hpp"
#include "terminal/terminal_text.hpp"

namespace pc::frontend {

// The signals that ask the terminal front end for something between two slices of the machine:
// SIGTSTP to suspend, SIGCONT and SIGWINCH to draw again. (The ones that end a run are
// SignalWatch's, in signals.hpp.) Each also writes a byte to a pipe, so a wait for input wakes
// at once.
class TerminalSignals {
public:
    TerminalSignals();
    ~TerminalSignals();
    TerminalSignals(const TerminalSignals&) = delete;
    TerminalSignals& operator=(const TerminalSignals&) = delete;

    // Whether the signal came since the last look.
    bool take(int number);
    // The pipe's reading end, readable after a signal; drain() empties it.
    int wake_fd() const { return pipe_[0]; }
    void drain() const;

private:
    static void on_signal(int number);
    // A signal handler may only store numbers and write to a pipe. One process has one set of
    // handlers, so this is the watch's only state and it lives with the class.
    static volatile std::sig_atomic_t pending_[3];  // SIGTSTP, SIGCONT, SIGWINCH
    static volatile std::sig_atomic_t wake_;  // the pipe's writing end

    int pipe_[2] = {-1, -1};
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

class TerminalDevice {
public:
    using Input = InputDecoder::Event;

    // Takes the terminal: the standard streams, or the controlling terminal when
    // `controlling_terminal`. Throws std::runtime_error when there is no terminal to take.
    explicit TerminalDevice(bool controlling_terminal);
    ~TerminalDevice();
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    // Whether the terminal can show the full screen; when not, why, in a few words.
    bool can_full_screen() const { return why_line_mode_.empty(); }
    const std::string& why_line_mode() const { return why_line_mode_; }
    // When the terminal is drawn with another's description (its own missing here), a line saying
    // so; empty otherwise.
    const std::string& stand_in_note() const { return stand_in_note_; }

    // Bytes straight to the terminal (line mode, and the normal screen at the end).
    void write(std::string_view bytes);

    void enter_full_screen();
    void leave_full_screen();
    bool full_screen() const { return full_screen_; }
    // The terminal's size, as it is now.
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // Sleeps until input arrives, a signal comes, descriptor `also` (when given: gdb's socket)
    // has something to read, or the time is up; true unless the time ran out.
    bool wait_for_input(std::chrono::milliseconds timeout, int also = -1);
    // The next key or mouse report, without waiting.
    std::optional<Input> read();

    // Signals: the one that ends the run (or 0); a size change since the last look (the full
    // screen then has the new size); a continue after a stop from outside.
    int signal_received() const { return hung_up_ ? SIGHUP : ending_.received(); }
    // Whether a key (or anything else) waits to be read, without reading it.
    bool input_waiting() const;
    bool take_resize();
    bool take_continued() { return signals_.take(SIGCONT); }
    bool take_suspend_request() { return signals_.take(SIGTSTP); }
    // Gives the terminal back as it was, stops dosrun as Ctrl-Z stops a command, and takes the
    // terminal again when the shell continues it (the full screen then needs drawing anew).
    void suspend();

    const TerminalColours& colours() const { return colours_; }
    // The bytes that move the cursor up `rows` lines to the start of that line and clear the
    // screen from there down; empty when the terminal cannot.
    std::string erase_lines_above(int rows) const;
    // Whether the full screen was drawn over the normal screen, as on a terminal without an
    // alternate screen (the Linux console, vt100): what it drew is still there after it is left.
    bool drew_on_normal_screen() const { return drew_on_normal_screen_; }
    // The bytes that clear the whole screen and put the cursor at the top left; empty when the
    // terminal cannot.
    std::string wipe_screen() const;

private:
    // Reads the description of a terminal of the same family as `term_name`: whether one was found.
    bool stand_in_for(const std::string& term_name);
    void take_terminal();
    void give_back();
    void read_size();
    void fill();

    SignalWatch ending_;
    int set_modes(const termios& modes) const;
    void wait_for_the_foreground();
    TerminalSignals signals_;
    std::optional<TerminalRescue> rescue_;  // a fatal signal gives the terminal back first
    int in_fd_ = -1;
    int out_fd_ = -1;
    int own_fd_ = -1;  // /dev/tty, when it was opened
    std::FILE* out_ = nullptr;  // where curses and write() send their bytes
    std::FILE* in_ = nullptr;  // what curses is told is the input (it never reads it)
    struct State;
    std::unique_ptr<State> state_;
    std::string why_line_mode_;
    std::string stand_in_;  // the description drawn with instead of TERM's, if any
    std::string stand_in_note_;
    bool full_screen_ = false;
    bool drew_on_normal_screen_ = false;
    bool hung_up_ = false;
    int rows_ = 24;
    int columns_ = 80;
    InputDecoder decoder_;
    std::chrono::steady_clock::time_point last_byte_{};
    TerminalColours colours_;
};

}  // namespace pc::frontend
