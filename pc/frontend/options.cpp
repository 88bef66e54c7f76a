#include "frontend/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "frontend/exit_codes.hpp"

namespace pc::frontend {

namespace {

std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::vector<std::uint8_t> read_file(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(fmt::format("cannot read {} {}", what, path));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string description() {
    return "dosrun runs a DOS program (an MZ .EXE or a .COM file) on an emulated IBM PC with its own\n"
           "8086, BIOS, DOS, mouse driver and printer, and ends with the program's exit status.";
}

std::string help_epilogue() {
    return "\nExit status:\n" + exit_status::status_table() +
           "\nIn a terminal (standard input and output both, or with --interactive):\n"
           "  Ctrl-C is the PC's Ctrl-C; the PC's other keys map as on a PC keyboard. Chords start with Ctrl-]:\n"
           "  Ctrl-] b   Ctrl-Break             Ctrl-] a   Alt+keypad code (type the digits, then Enter)\n"
           "  Ctrl-] r   printer ready          Ctrl-] o   printer off line        Ctrl-] p   printer out of paper\n"
           "  Ctrl-] q   leave the emulator now Ctrl-] ]   a real Ctrl-]\n"
           "The mouse works in terminals with xterm mouse reporting (cell column x 8, row x 8).\n";
}

void define(CLI::App& app, Options& o) {
    app.name("dosrun");
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.add_option("program", o.program, "The DOS program to run (.EXE or .COM)")->required()
        ->type_name("PROGRAM");
    app.add_option("arguments", o.arguments, "Its command line")->expected(0, -1)
        ->type_name("ARGS");
    app.positionals_at_end(true);
    app.prefix_command(false);

    app.add_option("--stdin", o.stdin_file, "Standard input from FILE, as PROG < FILE does")
        ->type_name("FILE");
    app.add_option("--stdout", o.stdout_target,
                   "Standard output to FILE, as PROG > FILE does; PRN, NUL and CON are the DOS devices, "
                   "\"closed\" leaves handle 1 not open (a file named like a device: ./PRN)")
        ->type_name("FILE|PRN|NUL|closed");
    app.add_option("--stdout-limit", o.stdout_limit, "The --stdout file's disk is full after N bytes")
        ->type_name("N");
    app.add_option("--printer", o.printer_file, "Write what reached the printer's paper to FILE")
        ->type_name("FILE");
    app.add_option("--printer-state", o.printer_state, "The printer at the start: ready, offline, paper-out, unattached, no-port")
        ->capture_default_str()
        ->type_name("STATE");
    app.add_flag("--no-printer-port", o.no_printer_port, "The PC has no parallel port at all");
    app.add_option("--script", o.script_file, "Run the scenario in FILE (keys, mouse, printer, expectations)")
        ->type_name("FILE");
    app.add_option("--record", o.record_file, "Write the session's input to FILE as a scenario that replays it")
        ->type_name("FILE");
    app.add_option("--screen", o.screen_file, "Write the final text screen to FILE")
        ->type_name("FILE");
    app.add_option("--screenshot", o.screenshot_file, "Write the final screen to FILE as a PNG picture")
        ->type_name("FILE.png");
    app.add_option("--trace", o.trace_file, "Write one line per DOS and BIOS service call to FILE")
        ->type_name("FILE");
    app.add_option("--report", o.report_file, "Write how the run ended to FILE (verdict, status, vectors, stack)")
        ->type_name("FILE");
    app.add_option("--symbols", o.symbols_file, "The program's NASM map (default: NAME.map beside the program)")
        ->type_name("FILE");
    app.add_option("--max-instructions", o.max_instructions,
                   "Stop a program that runs longer than N instructions (headless: 10^9 unless given; in the "
                   "terminal: no limit unless given)")
        ->type_name("N");
    app.add_option("--dos-version", o.dos_version, "The DOS version to be (1.x to 6.x)")->capture_default_str()
        ->type_name("X.Y");
    app.add_option("--memory", o.memory_kb, "Conventional memory in KB (10 to 640)")->capture_default_str()
        ->type_name("KB");
    app.add_option("--mouse", o.mouse,
                   "Mouse driver: 2 or 3 buttons, \"none\" (INT 33h at an IRET) or \"null\" (INT 33h is 0:0)")
        ->capture_default_str()
        ->type_name("2|3|none|null");
    app.add_flag("--lenient", o.lenient, "Run undocumented 8086 opcodes as the chip does instead of stopping");
    app.add_flag("--headless", o.headless, "Run without the terminal screen even when output is a terminal");
    app.add_flag("--interactive", o.interactive, "Use the terminal screen even when output is not a terminal");
}

MachineConfig machine_config(const Options& o) {
    MachineConfig c;
    // DOS version "X.Y"
    {
        unsigned major = 0, minor = 0;
        char dot = 0;
        if (std::sscanf(o.dos_version.c_str(), "%u%c%u", &major, &dot, &minor) < 1 || major < 1 || major > 7 ||
            (dot && dot != '.') || minor > 99)
            throw UsageError(fmt::format("--dos-version {}: give a version such as 2.11, 3.30 or 5.0", o.dos_version));
        if (minor < 10 && o.dos_version.find('.') != std::string::npos &&
            o.dos_version.substr(o.dos_version.find('.') + 1).size() == 1)
            minor *= 10;  // "3.3" is 3.30
        c.dos_version = {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
    }
    if (o.memory_kb < 10 || o.memory_kb > 640)
        throw UsageError(fmt::format("--memory {}: give 10 to 640 (KB of conventional memory)", o.memory_kb));
    c.memory_kb = o.memory_kb;
    if (o.mouse == "2") c.mouse = MouseSetup::TwoButtons;
    else if (o.mouse == "3") c.mouse = MouseSetup::ThreeButtons;
    else if (o.mouse == "none") c.mouse = MouseSetup::AbsentIret;
    else if (o.mouse == "null") c.mouse = MouseSetup::AbsentNull;
    else throw UsageError(fmt::format("--mouse {}: give 2, 3, none or null", o.mouse));
    c.printer_port = !o.no_printer_port;
    c.strict = !o.lenient;
    c.trace = !o.trace_file.empty();

    if (!o.stdin_file.empty()) {
        c.streams.input = StandardStreams::Input::Bytes;
        c.streams.input_bytes = read_file(o.stdin_file, "the --stdin file");
    }
    const std::string target = upper(o.stdout_target);
    if (o.stdout_target.empty() || target == "CON") c.streams.output = StandardStreams::Output::Console;
    else if (target == "PRN" || target == "LPT1") c.streams.output = StandardStreams::Output::Printer;
    else if (target == "NUL") c.streams.output = StandardStreams::Output::Nul;
    else if (o.stdout_target == "closed") c.streams.output = StandardStreams::Output::Closed;
    else c.streams.output = StandardStreams::Output::Capture;
    if (o.stdout_limit) {
        if (c.streams.output != StandardStreams::Output::Capture)
            throw UsageError("--stdout-limit needs --stdout FILE");
        c.streams.output_limit = o.stdout_limit;
    }
    return c;
}

}  // namespace pc::frontend
