// dosrun's exit status: the program's own exit code when it ends normally, and distinct values
// for the other ways a run can end, so that scripts can tell them apart.
#pragma once

#include "machine/machine.hpp"

namespace pc::exit_status {

inline constexpr int kUsage = 2;          // bad command line or scenario; nothing ran
inline constexpr int kCannotLoad = 3;     // the program file is missing or malformed, or too big
inline constexpr int kExpectFailed = 123; // an expectation of the scenario did not hold
inline constexpr int kBudget = 124;       // the instruction budget ran out (a runaway program)
inline constexpr int kStarved = 125;      // the program waits for input that will never come
inline constexpr int kFault = 126;        // the emulated PC stopped (strict-mode opcode, halt...)
inline constexpr int kBreakBase = 128;    // 128 + DOS termination type: 129 Ctrl-C, 130 critical error, 131 resident

inline int of(const Outcome& o) {
    switch (o.verdict) {
        case Outcome::Verdict::Exited:
            return o.type == TerminationType::Normal ? o.exit_code : kBreakBase + static_cast<int>(o.type);
        case Outcome::Verdict::Starved: return kStarved;
        case Outcome::Verdict::Budget: return kBudget;
        case Outcome::Verdict::Fault: return kFault;
        case Outcome::Verdict::Stopped: return 0;
        case Outcome::Verdict::ExpectFailed: return kExpectFailed;
    }
    return kFault;
}

}  // namespace pc::exit_status
