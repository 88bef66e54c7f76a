// The debugger's command language, one command a line, the same from a script file
// (--debug-script), the terminal's command line and tests. Output is text.
//
// MOVING (each ends with a line saying where and why it stopped)
//     step [N]         s     one instruction, into calls and interrupts (an interrupt that comes
//                            at that moment is entered, and the step stops at its first instruction)
//     next [N]         n     over CALL, INT, REP string instructions and LOOP, and over an
//                            interrupt that comes meanwhile
//     out                    to the RET, RETF or IRET of the current routine
//     continue         c     to the next stop condition, or the end of the run
//     until POINT            to a scenario point: until when screen shows "Abort", until at poll
//     back [N]         b     N instructions back in time
//     reverse          rc    back to the previous stop condition
//     goto N                 to instruction count N, forwards or back
// STOP CONDITIONS
//     break ADDRESS [do COMMANDS]     execution reaches an address: a label (crit_trap,
//                                     main.poll+3), SEG:OFF (1234:0010, cs:ip), or an offset in CS
//     break int N [ah=X] [al=X] ...   interrupt N is entered (int 21h ah=40h, int 23h): by an INT
//                                     instruction, a hardware interrupt or an exception (code that
//                                     jumps into the handler itself, as bcc's int86x does with an
//                                     IRET, is caught by a breakpoint at the handler's address)
//     break vector N ...              vector N changes
//     break write ADDRESS ...         the word at ADDRESS changes (an offset alone is in DS)
//     break write ADDRESS LENGTH ...  any write into LENGTH bytes from ADDRESS
//     break read|access ADDRESS [LENGTH] ...   a read (or a read or a write) of those bytes (a
//                                     word by default) by an instruction (reads DOS and the BIOS
//                                     make as the host's services are not seen)
//     break scenario ...              the scenario delivers a step
//     break POINT ...                 a scenario point: break at poll, break when screen shows "X"
//     delete N | delete all, breaks (the list)
//   "if EXPR" makes any of them stop only where EXPR is not 0: break check_key if al == 1bh
//   "do" runs commands, separated by ";", at each stop there: break int 24h do regs; stack; continue
// LOOKING
//     where, regs (r), dis [ADDRESS] [N], stack [N], vectors [N ...|all], mem ADDRESS [LENGTH],
//     calls [N], screen, echo TEXT, help (mem and calls of any length: a front end may page them)
//     list [ADDRESS] [N]  l     N lines (10; 1000 at most) of the source around the line that made
//                            the instruction at ADDRESS (CS:IP), from the program's NASM listing
//     print EXPR       p     an expression's value (see expression.hpp): print [break_seen] + 1
//     search ADDRESS LENGTH VALUE...  where the bytes (numbers, "text") are in that range
// CHANGING (made where the run is furthest; made again when the run goes back over them)
//     set REG VALUE    a register (ax, al, cs, ip, flags) or a flag (zf 1) to an expression's value
//     write [byte|word] ADDRESS VALUE...   bytes (or words) of memory: numbers, "text"
// LEAVING
//     gdb [HOST:]PORT  lets gdb attach here (its remote protocol; loopback unless a host is
//                      named: an address or localhost; port 0 for any free one); the console
//                      goes on when gdb detaches (at the terminal, the PC is drawn meanwhile)
//     quit             ends the run where it stands
//
// Numbers are decimal, or hexadecimal with an h suffix or a 0x prefix; interrupt and vector
// numbers, and segment:offset parts, are always hexadecimal.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "debug/debugger.hpp"
#include "debug/disassembler.hpp"

namespace pc::debug {

// A command that does not parse: what() is the reason.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A view whose text comes a line at a time, so that a long one (mem over the whole address
// space) is never held whole: the terminal shows it a page at a time, a script writes it all.
class Lines {
public:
    explicit Lines(std::function<std::optional<std::string>()> next) : next_(std::move(next)) {}
    // The next line, with its '\n'; nothing past the last.
    std::optional<std::string> next() { return next_(); }

private:
    std::function<std::optional<std::string>()> next_;
};

struct Command {
    std::string name;  // canonical: step, next, out, continue, ...
    std::vector<std::string> args;  // words, and strings with their quotes
    std::vector<Command> then;  // a break's "do" list
    std::string condition;  // a break's "if" expression
    std::string text;  // as written
    bool moves() const;
};

// Parses one line; an empty line or a comment gives a command with no name. Throws CommandError.
Command parse_command(std::string_view line);
// A scenario point as `until` and `break` take it: "when screen shows \"Fail?\"". Throws CommandError.
script::Point parse_point(const std::string& text);

class Console {
public:
    // `write` receives every piece of output as it comes.
    Console(Debugger& debugger, std::function<void(std::string_view)> write);

    // Runs a command (and, when it stops at breakpoints with "do" lists, those). Errors of a
    // command that parsed (an unknown label, say) are written as "error: ..." and the run goes on.
    void execute(const Command& command);
    void execute(std::string_view line) { execute(parse_command(line)); }
    // A stop the debugger made outside a command (a front end's run met a stop condition): it
    // is reported as a command's would be, and the "do" lists of its breakpoints run.
    void stopped(Stop stop);
    // The lines of a command whose view can be long (mem, calls), to be shown as they are
    // asked for; nothing for any other command. Throws CommandError as the command would.
    std::unique_ptr<Lines> long_view(const Command& command) const;
    bool quit() const { return quit_; }
    // Why the last command (or a "do" list it ran) failed, written as "error: ..." too; empty
    // when it did not. A script stops there; at the terminal the session goes on.
    const std::string& last_error() const { return last_error_; }
    // What "gdb [HOST:]PORT" does: a front end that can let gdb in says how (the run waits for
    // gdb there and goes on from where gdb left it); without one the command is refused.
    void set_gdb(std::function<void(const std::string&)> attach) { gdb_ = std::move(attach); }
    // Whether each command is written before its output, as "> command" (by default it is).
    void set_echo(bool on) { echo_ = on; }
    // Whether a stop's report has the source line under its where line (by default it has; a
    // view that shows the source line of CS:IP itself leaves it out; `where` always shows it).
    void set_report_source(bool on) { report_source_ = on; }

    const Disassembler& disassembler() const { return dis_; }

private:
    void run(const Command& c);
    void report(const Stop& s);
    void follow(Stop s);
    Stop move(const Command& c);
    void add_break(const Command& c);
    std::uint32_t address(std::string_view text, bool code) const;
    std::optional<std::uint32_t> linear_address(std::string_view text) const;
    // An address as given: a label is named as given (a data label, not the code label nearest).
    std::string describe_given(const std::string& given, std::uint16_t segment, std::uint16_t offset) const;
    // The bytes of VALUE... from args[from]: numbers and expressions (bytes or words), "text".
    std::vector<std::uint8_t> values(const std::vector<std::string>& args, std::size_t from, bool words) const;
    void set_register(const Command& c);
    void write_memory(const Command& c);
    void search(const Command& c);
    std::pair<std::uint16_t, std::uint16_t> far_address(std::string_view text, bool code) const;
    // Where a view of code starts and how many of its lines: [ADDRESS] [N], the address CS:IP when
    // the only argument is a count or there is none.
    struct CodeView {
        std::uint16_t segment, offset;
        std::uint64_t count;
    };
    CodeView code_view(const Command& c, std::uint64_t default_count) const;
    void write(const std::string& text) { write_(text); }
    void fail(const std::string& reason);

    Debugger& debugger_;
    std::function<void(std::string_view)> write_;
    Disassembler dis_;
    bool quit_ = false;
    bool echo_ = true;
    bool report_source_ = true;
    std::string last_error_;
    std::function<void(const std::string&)> gdb_;
};

}  // namespace pc::debug
