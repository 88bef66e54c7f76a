// The host's signals as a run sees them.
//
// SIGTERM, SIGHUP, SIGINT and SIGPIPE end a run in order: the handler only notes the signal, and
// the front end, between two slices of the run, writes what it has and ends with 128 + N as a
// shell expects. (At the terminal the terminal's own Ctrl-C is a key in raw mode: SIGINT comes
// only from another process.) A second such signal while the first is being dealt with ends
// dosrun at once, with the signal's default action, after TerminalRescue has given the terminal
// back.
//
// Signals that end a process at once (SIGSEGV, SIGQUIT, SIGABRT ...) cannot wait for a slice to
// end. While the terminal front end has the terminal, TerminalRescue's handler gives it back
// first - the settings it had, and the bytes that turn off every mode the front end turns on -
// then the signal's default action ends dosrun, so the shell sees the real signal.
#pragma once

#include <termios.h>

#include <csignal>
#include <memory>
#include <string>

namespace pc::frontend {

class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The signal that arrived, or 0.
    int received() const { return received_; }

private:
    static void on_signal(int number);
    // The one thing a signal handler may safely do is store a number. One process has one set
    // of handlers, so this is the watch's only state and it lives with the class.
    static volatile std::sig_atomic_t received_;

    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// While it lives, a fatal signal gives the terminal back before it ends dosrun. Everything the
// handler uses is set up beforehand in static storage, and it calls only tcsetattr(3) and
// write(2), which are async-signal-safe. One process has one terminal and one set of handlers.
class TerminalRescue {
public:
    // The terminal's settings `saved` (restored on `settings_fd`), its bytes going to `out_fd`.
    TerminalRescue(int settings_fd, int out_fd, const termios& saved);
    ~TerminalRescue();
    TerminalRescue(const TerminalRescue&) = delete;
    TerminalRescue& operator=(const TerminalRescue&) = delete;

    // Whether the full screen (the alternate screen) is in use: its bytes then leave it too.
    void set_full_screen(bool on);

    // Gives the terminal back, when a rescue is armed: for the handlers.
    static void rescue() noexcept;

private:
    static void on_fatal(int number);

    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// "SIGTERM" for SIGTERM.
std::string signal_name(int number);

}  // namespace pc::frontend
