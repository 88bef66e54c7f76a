// dosrun: runs a DOS program on the emulated PC from a Linux shell.
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/version.hpp"
#include "launch/builtin_programs.hpp"
#include "launch/dos_paths.hpp"
#include "launch/headless.hpp"
#include "launch/input_file.hpp"
#include "launch/output_file.hpp"
#include "launch/signals.hpp"
#include "output/printable.hpp"
#include "session/exit_codes.hpp"
#include "terminal/terminal.hpp"

namespace {

// One line on standard error, with whatever came from files or the command line escaped.
int fail(int status, std::string_view message) {
    std::cerr << "dosrun: " << pc::printable(message) << '\n';
    return status;
}

std::optional<std::filesystem::path> builtin_program_dir() {
    if (const auto builtin = pc::frontend::builtin_programs()) return builtin->programs;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGTERM, SIGHUP, SIGINT and SIGPIPE end a run in order from here on, however early they come.
    const pc::frontend::SignalWatch signals;
    const pc::frontend::CommandLine line = pc::frontend::parse_command_line(argc, argv, pc::version_text());
    if (line.kind == pc::frontend::CommandLine::Kind::Help || line.kind == pc::frontend::CommandLine::Kind::Version) {
        std::cout << line.text << std::flush;
        if (!std::cout) return fail(pc::exit_status::kWriteFailed, "cannot write standard output");
        return 0;
    }
    if (line.kind == pc::frontend::CommandLine::Kind::Mistake) {
        std::cerr << "dosrun: " << pc::printable(line.text) << "\n(dosrun --help lists the options)\n";
        return pc::exit_status::kUsage;
    }
    pc::frontend::Options options = line.options;
    try {
        options.program = pc::frontend::find_program(
            options.program, [&](const std::string& name) { return pc::frontend::find_along_path(name, options); },
            builtin_program_dir);
        // The terminal front end at a terminal; headless when asked, or when a stream is redirected.
        const bool in_terminal = isatty(STDIN_FILENO) != 0, out_terminal = isatty(STDOUT_FILENO) != 0;
        // A debugger script runs without the screen, writing what it shows to standard output;
        // gdb drives a run without it too, unless the terminal is asked for (--interactive, or
        // --debug's view).
        options.at_terminal =
            options.interactive || (!options.headless && options.debug_script.empty() &&
                                    (options.gdb.empty() || options.debug) && in_terminal && out_terminal);
        if (options.at_terminal) return pc::frontend::run_interactive(options);
        return pc::frontend::run_headless(options, !options.headless && in_terminal && !out_terminal);
    } catch (const pc::frontend::UsageError& e) {
        return fail(pc::exit_status::kUsage, e.what());
    } catch (const pc::frontend::LoadFailure& e) {
        return fail(pc::exit_status::kCannotRead, e.what());
    } catch (const pc::frontend::WriteFailure& e) {
        for (const auto& message : e.lines()) fail(pc::exit_status::kWriteFailed, message);
        return pc::exit_status::kWriteFailed;
    } catch (const std::exception& e) {
        return fail(pc::exit_status::kFault, e.what());
    }
}
