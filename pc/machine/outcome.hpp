// How a run ended: the verdict, and for a program that ended through DOS its exit code and
// termination type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/config.hpp"

namespace pc {

// DOS's divide-overflow handler ends a program with type 1, as Ctrl-C does.
inline constexpr std::string_view kDivideOverflowEnd =
    "a divide overflow (DOS ends the program as Ctrl-C does, type 1)";

struct Outcome {
    enum class Verdict {
        Exited,  // the program ended through DOS
        Starved,  // it waited for input that the scenario will never give
        Budget,  // the instruction budget ran out (a runaway, or a program that never ends)
        Fault,  // the emulated PC cannot go on (strict-mode opcode, halt with interrupts off...)
        Stopped,  // the scenario's stop ended the run
        Left,  // the person at the terminal left the emulator
        ExpectFailed,  // an expectation of the scenario did not hold
        Signalled,  // the host sent dosrun a signal that ends it
        Quit,  // the debugger ended the run (its quit, or gdb's kill)
    };
    // The last verdict, for a reader of a saved run that checks the number it read: a verdict
    // added above goes after Quit and moves this with it.
    static constexpr Verdict kLastVerdict = Verdict::Quit;
    Verdict verdict = Verdict::Exited;
    std::uint8_t exit_code = 0;
    TerminationType type = TerminationType::Normal;
    std::string message;  // for every verdict but Exited: what happened, one line; for Exited, who
        // ended it when that was not the program (kDivideOverflowEnd)
    int signal = 0;  // Signalled: the signal's number

    template <class A>
    void fields(A& a) {
        a(verdict)(exit_code)(type)(message)(signal);
    }
};

}  // namespace pc
