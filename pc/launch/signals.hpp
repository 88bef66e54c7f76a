// The host's signals as a run sees them.
//
// SIGTERM, SIGHUP, SIGINT and SIGPIPE end a run in order: the handler only notes the signal, and
// the front end, between two slices of the run, writes what it has and ends with 128 + N as a
// shell expects. (At the terminal the terminal's own Ctrl-C is a key in raw mode: SIGINT comes
// only from another process.) The ending is atomic with respect to them: more of them, while the
// run ends or before, are only counted, and every result is still completed, the status that of
// the first. It is bounded in time: kEndingGrace after the first signal, a write that still
// blocks (standard output to a pipe nobody reads) gives up and the other results are written;
// twice that, and dosrun ends there, with the first signal's status, after TerminalRescue has
// given the terminal back.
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

// Watches while any watch lives: the first made installs the handlers (dosrun's main makes one
// before anything else, so a signal that comes while the run is being set up ends it in order as
// well), and the last to go puts the old ones back; those between share its state.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    static constexpr int kEndingGraceSeconds = 5;

    // The first signal that arrived, or 0.
    int received() const { return received_; }
    // How many arrived after it (noted, and nothing more).
    static int later() { return later_; }
    // The first came longer than kEndingGrace ago: a write that blocks gives up.
    static bool overdue() { return overdue_ != 0; }

private:
    static void on_signal(int number);
    static void on_timer(int number);
    // The one thing a signal handler may safely do is store a number. One process has one set
    // of handlers, so this is the watch's state and it lives with the class.
    static volatile std::sig_atomic_t received_;
    static volatile std::sig_atomic_t later_;
    static volatile std::sig_atomic_t overdue_;
    static int watches_;  // how many live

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
