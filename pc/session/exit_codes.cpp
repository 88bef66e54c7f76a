#include "session/exit_codes.hpp"

#include <array>

namespace pc::exit_status {

namespace {
std::string n(int status) { return std::to_string(status); }
}  // namespace

std::span<const Meaning> meanings() {
    static const std::array table{
        Meaning{"0-255",
                "the program's own exit code, when it ended normally (also when it met --stdout-limit, "
                "--paper-limit or --disk-limit, which standard error and the report tell)"},
        Meaning{n(kUsage), "a mistake on the command line or in a scenario; nothing ran"},
        Meaning{n(kCannotRead),
                "an input could not be read or loaded (the program, --stdin, --script, --symbols, --listing, "
                "--load-state)"},
        Meaning{n(kQuit), "the debugger's quit (or gdb's kill) ended the run"},
        Meaning{n(kResident), "the program stayed resident (DOS termination type 3)"},
        Meaning{n(kCtrlC), "the program was ended by Ctrl-C or Ctrl-Break (type 1)"},
        Meaning{n(kCriticalAbort), "the program was ended after a critical error, answer Abort (type 2)"},
        Meaning{n(kLeft), "the user left with the chord Ctrl-] q"},
        Meaning{n(kStopped), "the scenario's stop ended the run"},
        Meaning{n(kWriteFailed),
                "a result could not be written (the file is named on standard error; every other "
                "result is still written)"},
        Meaning{n(kExpectFailed), "a scenario expectation failed"},
        Meaning{n(kBudget), "the instruction budget ran out (--max-instructions)"},
        Meaning{n(kStarved), "the program waited for input that will never come (starved)"},
        Meaning{n(kFault),
                "the emulated PC stopped: an opcode outside the 8086's, a halt with interrupts off, DOS "
                "re-entered too deeply, an emulator error"},
        Meaning{n(kSignalBase) + "+N", "dosrun was ended by signal N"},
    };
    return table;
}

std::string status_table(std::size_t width) {
    constexpr std::size_t kIndent = 2;
    constexpr std::size_t kColumn = 9;  // where the meanings start
    std::string out;
    for (const Meaning& m : meanings()) {
        std::string line(kIndent, ' ');
        line += m.status;
        line.resize(std::max(line.size() + 1, kColumn), ' ');
        std::string_view rest = m.text;
        while (!rest.empty()) {
            const std::size_t room = width > line.size() ? width - line.size() : 1;
            std::size_t take = rest.size();
            if (take > room) {
                take = rest.rfind(' ', room);
                if (take == std::string_view::npos || take == 0) take = std::min(rest.find(' '), rest.size());
            }
            line += rest.substr(0, take);
            rest.remove_prefix(take);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            out += line;
            out += '\n';
            line.assign(kColumn, ' ');
        }
    }
    return out;
}

}  // namespace pc::exit_status
