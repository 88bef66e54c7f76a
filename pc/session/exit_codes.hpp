// dosrun's exit status: the program's own exit code when it ends normally, and one number of its
// own for every other way a run can end, so that scripts can tell them apart. The table that
// --help and the README show is made from these constants (status_table()).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "machine/outcome.hpp"

namespace pc::exit_status {

inline constexpr int kUsage = 2;  // a mistake on the command line or in a scenario; nothing ran
inline constexpr int kCannotRead = 3;  // an input could not be read or loaded
inline constexpr int kQuit = 116;  // the debugger's quit (or gdb's kill) ended the run
inline constexpr int kResident = 117;  // the program stayed resident (DOS termination type 3)
inline constexpr int kCtrlC = 118;  // ended by Ctrl-C or Ctrl-Break (type 1)
inline constexpr int kCriticalAbort = 119;  // ended after a critical error, answer Abort (type 2)
inline constexpr int kLeft = 120;  // the user left with the chord Ctrl-] q
inline constexpr int kStopped = 121;  // the scenario's `stop` ended the run
inline constexpr int kWriteFailed = 122;  // a result could not be written
inline constexpr int kExpectFailed = 123;  // a scenario expectation failed
inline constexpr int kBudget = 124;  // the instruction budget ran out
inline constexpr int kStarved = 125;  // the program waited for input that will never come
inline constexpr int kFault = 126;  // the emulated PC stopped
inline constexpr int kSignalBase = 128;  // 128 + N: dosrun was ended by signal N

// The status of a run from how it ended (a result that could not be written comes on top).
inline int of(const Outcome& o) {
    switch (o.verdict) {
        case Outcome::Verdict::Exited:
            switch (o.type) {
                case TerminationType::Normal: return o.exit_code;
                case TerminationType::CtrlC: return kCtrlC;
                case TerminationType::CriticalError: return kCriticalAbort;
                case TerminationType::Resident: return kResident;
            }
            return kFault;
        case Outcome::Verdict::Starved: return kStarved;
        case Outcome::Verdict::Budget: return kBudget;
        case Outcome::Verdict::Fault: return kFault;
        case Outcome::Verdict::Stopped: return kStopped;
        case Outcome::Verdict::Left: return kLeft;
        case Outcome::Verdict::ExpectFailed: return kExpectFailed;
        case Outcome::Verdict::Signalled: return kSignalBase + o.signal;
        case Outcome::Verdict::Quit: return kQuit;
    }
    return kFault;
}

struct Meaning {
    std::string status;  // "0-255", "124", "128+N"
    std::string_view text;
};

// Every status with what it means, in order.
std::span<const Meaning> meanings();

// The table as text lines of at most `width` columns: the status, then its meaning, wrapped
// under itself.
std::string status_table(std::size_t width = 80);

}  // namespace pc::exit_status
