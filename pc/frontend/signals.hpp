// The host's signals as a run sees them.
//
// SIGTERM, SIGHUP, SIGINT and SIGPIPE end a run in order: the handler only notes the signal, and
// the front end, between two slices of the run, writes what it has and ends with 128 + N as a
// shell expects. (At the terminal the terminal's own Ctrl-C is a key in raw mode: SIGINT comes
// only from another process.) A second such signal while the first is being dealt with ends
// dosrun at once, with the signal's default action.
#pragma once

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

// "SIGTERM" for SIGTERM.
std::string signal_name(int number);

}  // namespace pc::frontend
