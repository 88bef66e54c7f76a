#include "cli/command_line.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <vector>

#include "launch/builtin_programs.hpp"
#include "output/printable.hpp"
#include "session/exit_codes.hpp"

namespace pc::frontend {

namespace {

// The words of `text` on lines of at most `width` characters.
std::vector<std::string> wrap_words(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// A whole number in decimal, from `low` to `high`. CLI11's own conversion of unsigned numbers
// takes "-1" for the largest one and a number too large for the type for that largest too.
std::uint64_t whole_number(const std::string& option, const std::string& text, std::uint64_t low, std::uint64_t high,
                           std::string_view unit) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || error != std::errc{} || end != text.data() + text.size() ||
        value < low || value > high)
        throw CLI::ValidationError(fmt::format("{} {}: give a whole number of {} from {} to {}", option,
                                               text.empty() ? "\"\"" : printable(text), unit, low, high));
    return value;
}

// Help lines fit 80 columns: the option in a left column, its description wrapped beside it
// (under it when the option is too wide).
class HelpFormatter final : public CLI::Formatter {
public:
    static constexpr std::size_t kWidth = 80;
    static constexpr std::size_t kColumn = 26;

    HelpFormatter() { column_width(kColumn); }

    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        std::string left = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        std::string out;
        if (left.size() + 1 > kColumn) {
            out = left + "\n";
            left.clear();
        }
        left.resize(kColumn, ' ');
        bool first = true;
        for (const std::string& line : wrap_words(make_option_desc(opt), kWidth - kColumn)) {
            out += (first ? left : std::string(kColumn, ' ')) + line + "\n";
            first = false;
        }
        return out;
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string out;
        if (opt->get_type_size() != 0 && !opt->get_type_name().empty()) out += " " + opt->get_type_name();
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
        return out;
    }
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: dosrun [OPTIONS] PROGRAM [ARGS...]\n";
    }
};

void define(CLI::App& app, Options& o, std::string_view version) {
    app.name("dosrun");
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Show this help and exit");
    if (!version.empty())
        app.set_version_flag("--version", std::string(version),
                             "Show dosrun's version (and the commit it was built from) and exit");
    app.add_option("program", o.program,
                   "The DOS program to run (.EXE or .COM), in any case; NAME finds NAME.COM, NAME.EXE or else "
                   "NAME.BAT, in the current directory, then in each directory of DOS's PATH (--env PATH=...), "
                   "then among the programs that come with dosrun; COMMAND is DOS's shell, ours where no "
                   "COMMAND.COM is found; a .BAT file runs through the DOS shell (COMMAND /R /C NAME.BAT ARGS), "
                   "ending with its last ERRORLEVEL")
        ->required()
        ->type_name("PROGRAM");
    app.add_option("arguments", o.arguments, "Its command line")->expected(0, -1)->type_name("ARGS");
    app.positionals_at_end(true);
    app.prefix_command(false);

    app.add_option("--stdin", o.stdin_file, "Standard input from FILE, as PROG < FILE does")->type_name("FILE");
    app.add_option("--stdout", o.stdout_target,
                   "Standard output to FILE, as PROG > FILE does; PRN, NUL and CON are the DOS devices "
                   "(./PRN is a file), \"closed\" leaves handle 1 not open")
        ->type_name("FILE|PRN|NUL|CON|closed");
    app.add_option_function<std::string>(
           "--stdout-limit",
           [&o](const std::string& v) {
               o.stdout_limit = whole_number("--stdout-limit", v, 0, std::numeric_limits<std::int64_t>::max(), "bytes");
           },
           "The --stdout file's disk is full after N bytes (1073741824, 1 GiB, by default): a write "
           "comes back short, and the report and standard error say so")
        ->type_name("N");
    app.add_option("--printer", o.printer_file, "Write what reached the printer's paper to FILE")->type_name("FILE");
    app.add_option_function<std::string>(
           "--printer-state",
           [&o](const std::string& v) {
               o.printer_state = v;
               o.printer_state_given = true;
           },
           "The printer at the start (ready by default)")
        ->type_name("ready|offline|paper-out|unattached|no-port");
    app.add_flag("--no-printer-port", o.no_printer_port, "The PC has no parallel port at all");
    app.add_option_function<std::string>(
           "--paper-limit",
           [&o](const std::string& v) {
               o.paper_limit = whole_number("--paper-limit", v, 1, std::numeric_limits<std::int64_t>::max(), "bytes");
           },
           "The characters the printer's ream of paper takes (1073741824, 1 GiB, by default): past them it "
           "is out of paper, as with --printer-state paper-out, until made ready again with a new ream")
        ->type_name("N");
    app.add_option("--script", o.script_file, "Run the scenario in FILE (keys, mouse, printer, expectations)")
        ->type_name("FILE");
    app.add_option("--record", o.record_file,
                   "Write what is typed at the terminal to FILE as a scenario that replays the session; "
                   "its first lines give the command that replays it")
        ->type_name("FILE");
    app.add_option("--screen", o.screen_file, "Write the final text screen to FILE")->type_name("FILE");
    app.add_option("--screenshot", o.screenshot_file, "Write the final screen to FILE as a PNG picture")
        ->type_name("FILE.png");
    app.add_option("--trace", o.trace_file, "Write one line per DOS and BIOS service call to FILE")->type_name("FILE");
    app.add_option_function<std::string>(
           "--trace-limit",
           [&o](const std::string& v) {
               o.trace_limit = whole_number("--trace-limit", v, 0, std::numeric_limits<std::int64_t>::max(), "bytes");
           },
           "The --trace file ends, with a line that says so, where its next line would pass N bytes "
           "(1073741824, 1 GiB, by default)")
        ->type_name("N");
    app.add_option("--report", o.report_file, "Write how the run ended to FILE (verdict, status, vectors, stack)")
        ->type_name("FILE");
    app.add_option("--symbols", o.symbols_file, "The program's NASM or LINK map (default: NAME.map beside the program)")
        ->type_name("FILE");
    app.add_option("--listing", o.listing_file,
                   "The program's NASM listing (nasm -l), for the debugger's source lines (default: NAME.lst "
                   "beside the program; read with the map)")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--max-instructions",
           [&o](const std::string& v) {
               o.max_instructions =
                   whole_number("--max-instructions", v, 0, std::numeric_limits<std::uint64_t>::max(), "instructions");
           },
           "Stop a program that runs longer than N instructions (headless: 10^9 unless given; at the "
           "terminal: no limit unless given)")
        ->type_name("N");
    app.add_option("--dos-version", o.dos_version, "The DOS version to be, 1.0 to 7.x (5.0 by default)")
        ->type_name("X.Y");
    app.add_option_function<std::string>(
           "--memory",
           [&o](const std::string& v) {
               o.memory_kb = static_cast<unsigned>(whole_number("--memory", v, 10, 640, "KB"));
           },
           "Conventional memory in KB, 10 to 640 (640 by default)")
        ->type_name("KB");
    app.add_option("--mouse", o.mouse,
                   "The mouse driver: 2 or 3 buttons (2 by default), \"none\" (INT 33h at an IRET) or \"null\" "
                   "(INT 33h is 0000:0000)")
        ->type_name("2|3|none|null");
    app.add_option("--drive", o.drives,
                   "Drive LETTER is host directory DIR (\",ro\": read-only; \",dotfiles\": its dot files and dot "
                   "directories on it too); again for more drives. Default: C: is the current directory, "
                   "read-write, without its dot files and dot directories")
        ->type_name("LETTER=DIR[,ro][,dotfiles]")
        ->allow_extra_args(false);
    app.add_flag("--no-drives", o.no_drives, "The PC has no drives at all");
    app.add_option_function<std::string>(
           "--disk-limit",
           [&o](const std::string& v) {
               o.disk_limit = whole_number("--disk-limit", v, 0, std::numeric_limits<std::int64_t>::max(), "bytes");
           },
           "What the run may add to its drives: the bytes its files grow by, and 4096 for each file or "
           "directory it makes (1073741824, 1 GiB, by default); past it DOS answers as a full disk does")
        ->type_name("N");
    app.add_option("--env", o.environment, "Add NAME=VALUE to the DOS environment (beside COMSPEC and PATH=C:\\)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    app.add_option_function<std::string>(
           "--clock",
           [&o](const std::string& v) {
               o.clock = v;
               o.clock_given = true;
           },
           "DOS's clock at the start: \"YYYY-MM-DD HH:MM:SS\" or \"host\" (default: the host's clock in the "
           "terminal, 1991-06-11 00:00:00 headless)")
        ->type_name("WHEN");
    app.add_option("--cpu", o.cpu,
                   "The chip: 8086 (the default) or 286 (an 80286 in real mode, on an AT: the 80186's "
                   "instructions, address line 20 and the AT's BIOS)")
        ->type_name("MODEL");
    app.add_flag("--lenient", o.lenient,
                 "Run the forms a later chip runs differently as the chip does instead of stopping");
    app.add_option("--debug-script", o.debug_script,
                   "Run the debugger's commands in FILE, without the terminal, writing what they show to standard "
                   "output")
        ->type_name("FILE");
    app.add_option("--gdb", o.gdb,
                   "Wait for gdb at [HOST:]PORT (loopback unless HOST is given: an IPv4 address, [IPv6] or "
                   "localhost, never a name to look up; port 0: any free one, said on standard error) and let it drive "
                   "the debugger from the first instruction, going back included; without the terminal's "
                   "screen unless --interactive or --debug asks for it (then the PC is drawn while gdb drives)")
        ->type_name("[HOST:]PORT");
    app.add_flag("--debug", o.debug,
                 "At the terminal: start stopped at the program's first instruction, the debugger's view shown "
                 "(Ctrl-] d shows and hides it)");
    app.add_option("--save-state", o.save_state,
                   "When the run ends, for whatever reason, save where it got to in FILE, to go on with "
                   "--load-state")
        ->type_name("FILE");
    app.add_option("--load-state", o.load_state,
                   "Go on from where the run saved in FILE ended: the same program and options that shape the "
                   "machine; result files go on after what that run wrote")
        ->type_name("FILE");
    app.add_flag("--headless", o.headless, "Run without the terminal screen even at a terminal");
    app.add_flag("--interactive", o.interactive,
                 "Show the terminal screen even when a standard stream is redirected (on /dev/tty)");
}


}  // namespace

std::string description() {
    return "dosrun runs a DOS program (an MZ .EXE or a .COM file) on an emulated IBM PC\n"
           "with its own 8086, BIOS, DOS, mouse driver and printer, and ends with the\n"
           "program's exit status.\n";
}

std::string help_epilogue() {
    std::string out = "Exit status:\n" + exit_status::status_table();
    out += "\nPrograms that come with dosrun (a name found neither here nor along PATH):\n";
    out += "  GREET, STOPWARD, CRITDEMO, MOUSEPOS, each with its NASM map,\n";
    if (const auto builtin = builtin_programs()) {
        out += "  in " + printable(builtin->programs.string()) + "\n";
        if (builtin->scenarios) out += "  and scenarios for them in " + printable(builtin->scenarios->string()) + "\n";
    } else {
        out += "  not found beside this dosrun (PREFIX/share/dosrun/programs for PREFIX/bin/dosrun)\n";
    }
    out += R"(
At the terminal (standard input and output both a terminal, or --interactive):
  The run starts as a plain command's, printing what the program writes. The
  PC's 80x25 screen takes over once the program asks for keys or the mouse,
  draws through the BIOS or prints, and its last screen stays behind at the end.
  Any size works. A smaller terminal shows the part of the PC's screen around
  the cursor (or the mouse pointer while it moves), with a line saying which
  rows and columns are shown; a taller one has a status line under the screen;
  with room beside or below, a paper panel shows what the printer prints.
  A terminal that cannot place the cursor (TERM=dumb, a TERM this system does
  not know) runs in line mode: the output as text, keys read from it.
  Keys are the PC's: Ctrl-C is the PC's Ctrl-C, Ctrl-Z its ^Z. For what a
  terminal has no key for, type Ctrl-] and then:
    b  Ctrl-Break                 a  Alt+keypad code (digits, then Enter)
    r  printer ready              o  printer off line
    p  printer out of paper       v  show or hide the paper panel
    d  the debugger's view        z  suspend dosrun (fg again)
    q  quit dosrun                ]  a real Ctrl-]
    Esc  nothing
  The debugger's view (Ctrl-] d, or --debug from the first instruction) stops
  the PC: registers, code, and a console for the debugger's commands (help
  lists them; continue, or Ctrl-] d again, lets the PC run on to the next stop
  condition). Going back in time gives again what was typed.
  The mouse works in terminals with mouse reporting (xterm, tmux, screen,
  VTE, kitty...): a cell is 8 x 8 on the driver's 640 x 200 screen.
  With standard output redirected, dosrun runs without the screen and keys
  come only from --stdin or --script; --interactive then draws the screen on
  the terminal (/dev/tty) and still writes the program's output to the file.
)";
    return out;
}

CommandLine parse_command_line(int argc, const char* const* argv, std::string_view version) {
    CommandLine line;
    CLI::App app{description()};
    define(app, line.options, version);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        line.kind = CommandLine::Kind::Help;
        line.text = app.help() + help_epilogue();
    } catch (const CLI::CallForVersion& e) {
        line.kind = CommandLine::Kind::Version;
        line.text = std::string(e.what()) + "\n";
    } catch (const CLI::RequiredError& e) {
        line.kind = CommandLine::Kind::Mistake;
        line.text = e.what();
        line.program_missing = line.options.program.empty();
    } catch (const CLI::ParseError& e) {
        line.kind = CommandLine::Kind::Mistake;
        line.text = e.what();
    }
    return line;
}

}  // namespace pc::frontend
