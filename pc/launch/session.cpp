#include "launch/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bios/keyboard.hpp"
#include "bios/video.hpp"
#include "dos/dos.hpp"
#include "hostfs/host_directory.hpp"
#include "launch/dos_paths.hpp"
#include "launch/input_file.hpp"
#include "launch/saved_state.hpp"
#include "launch/signals.hpp"
#include "loader/program_image.hpp"
#include "output/printable.hpp"
#include "printer/printer.hpp"
#include "session/exit_codes.hpp"
#include "session/screen_text.hpp"
#include "session/screenshot.hpp"
#include "shell/shell.hpp"

namespace pc::frontend {

namespace {

// NAME.map beside the program (NASM writes it with the case of the [map] line).
// NAME.map or NAME.MAP beside the program (NAME.lst, NAME.LST for its listing).
std::optional<std::filesystem::path> find_beside(const std::filesystem::path& program,
                                                 std::initializer_list<const char*> extensions) {
    for (const char* ext : extensions) {
        auto candidate = program;
        candidate.replace_extension(ext);
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

const char* verdict_name(Outcome::Verdict v) {
    switch (v) {
        case Outcome::Verdict::Exited: return "exited";
        case Outcome::Verdict::Starved: return "starved";
        case Outcome::Verdict::Budget: return "budget";
        case Outcome::Verdict::Fault: return "fault";
        case Outcome::Verdict::Stopped: return "stopped";
        case Outcome::Verdict::Left: return "left";
        case Outcome::Verdict::Quit: return "quit";
        case Outcome::Verdict::ExpectFailed: return "expectation-failed";
        case Outcome::Verdict::Signalled: return "signal";
    }
    return "?";
}

const char* type_name(TerminationType t) {
    switch (t) {
        case TerminationType::Normal: return "normal";
        case TerminationType::CtrlC: return "ctrl-c";
        case TerminationType::CriticalError: return "critical-error";
        case TerminationType::Resident: return "resident";
    }
    return "?";
}

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Whether the program named is a batch file (.BAT in any case).
bool is_batch_file(const std::string& program) {
    return upper(std::filesystem::path(program).extension().string()) == ".BAT";
}

// Whether the program named is the shell of COMSPEC, COMMAND or COMMAND.COM without a directory,
// that is on no drive or along PATH: DOS serves the shell of our own then, as for a child.
bool is_builtin_shell(const std::string& program) {
    const std::filesystem::path given(program);
    if (given.has_parent_path()) return false;
    const std::string name = upper(program);
    std::error_code error;
    return (name == "COMMAND" || name == "COMMAND.COM") && !std::filesystem::exists(given, error);
}

}  // namespace

struct Session::SavedInputs {
    std::vector<savestate::Entry> inputs;
    savestate::Position handoff;
};

Session::Session(const Options& options, Messages& messages) : messages_(messages) {
    try {
        open(options);
    } catch (...) {
        close();
        throw;
    }
}

Session::~Session() { close(); }

void Session::close() {
    runner_layer_.leave();
    runner.reset();
    machine.reset();
    files.reset();
}

void Session::open(const Options& options) {
    Session& s = *this;
    const std::filesystem::path program = options.program;
    s.program_name = program.filename().string();
    const bool builtin_shell = is_builtin_shell(options.program);
    const std::vector<std::uint8_t> file = [&] {
        if (!builtin_shell) return read_input(options.program, kProgramInput);
        const auto image = shell::command_com();
        return std::vector<std::uint8_t>(image.begin(), image.end());
    }();
    s.program_size = file.size();
    s.program_fingerprint = savestate::fingerprint(file);
    std::optional<savestate::SavedState> saved;
    if (!options.load_state.empty()) saved = read_state(options.load_state);

    MachineConfig config = machine_config(options);
    if (saved && options.printer_state_given)
        throw UsageError(
            "--printer-state sets the printer at the start of a run, and a run taken up with --load-state starts "
            "where the saved one ended, its printer as that run left it: to change it there, give the scenario a "
            "first step such as \"printer offline\"");
    if (saved) check_state(*saved, options, config, file);
    s.machine = make_machine(std::move(config));
    const auto state = printer_state_named(options.printer_state);
    if (!state)
        throw UsageError(fmt::format("--printer-state {}: give ready, offline, paper-out, unattached or no-port",
                                     options.printer_state));
    s.machine->set_printer_state(*state);

    std::string tail;
    for (const auto& a : options.arguments) tail += (tail.empty() ? "" : " ") + a;
    const bool batch = is_batch_file(options.program);
    if (!batch && !tail.empty() && tail.size() + 1 > Dos::kTailMost)
        s.messages_.say(
            fmt::format("warning: the program's command line has {} characters; DOS holds {}, the rest is cut",
                        tail.size(), Dos::kTailMost - 1));
    // DOS would load any file as a COM image; a batch file's lines are the shell's to run, so a
    // batch file runs as "COMMAND /R /C NAME.BAT ARGS" (its full DOS path when it is not in the
    // current directory), and the run's status is the shell's: /R, our shell's own, has it end
    // with the batch file's last ERRORLEVEL (1 after a command not found) whatever DOS's own
    // shell would give. DOS's current directory is the host's where it lies on a drive.
    const auto& mounts = s.machine->config().drives;
    const Drives& drives = s.machine->dos().drives();
    const std::string dos_name = builtin_shell ? std::string(Dos::kShellPath) : dos_name_of(mounts, drives, program);
    const std::string directory = start_directory(mounts, drives);
    try {
        if (batch) {
            const auto slash = dos_name.find_last_of('\\');
            if (slash == std::string::npos)
                throw LoadFailure(
                    fmt::format("{}: a batch file runs through the DOS shell, which reads it from a "
                                "drive; this one is on none (see --drive)",
                                printable(options.program)));
            std::string batch_dir = dos_name.substr(0, slash);
            if (batch_dir.size() == 2) batch_dir += '\\';  // in a drive's root
            const std::string batch_name = batch_dir == directory ? dos_name.substr(slash + 1) : dos_name;
            const std::string shell_tail = "/R /C " + batch_name + (tail.empty() ? "" : " " + tail);
            if (shell_tail.size() + 1 > Dos::kTailMost)
                s.messages_.say(
                    fmt::format("warning: the shell's command line has {} characters; DOS holds {}, the rest is cut",
                                shell_tail.size(), Dos::kTailMost - 1));
            s.machine->load(std::string(Dos::kShellPath), shell::command_com(), shell_tail, directory);
        } else {
            s.machine->load(dos_name, file, tail, directory);
        }
    } catch (const LoadError& e) {
        throw LoadFailure(fmt::format("{}: {}", printable(options.program), e.what()));
    }

    // The map named with --symbols must load; one found beside the program is only a help, and
    // the run goes on without it when it does not.
    if (!options.symbols_file.empty()) {
        try {
            s.machine->set_symbols(SymbolMap::parse(read_input_text(options.symbols_file, kMapInput)));
        } catch (const SymbolMapError& e) {
            throw LoadFailure(fmt::format("{}: {}", printable(options.symbols_file), e.what()));
        }
    } else if (const auto map = find_beside(program, {".map", ".MAP"})) {
        try {
            s.machine->set_symbols(SymbolMap::parse(read_input_text(map->string(), kMapInput)));
        } catch (const std::exception& e) {
            const std::string reason = dynamic_cast<const SymbolMapError*>(&e)
                                           ? fmt::format("{}: {}", printable(map->string()), e.what())
                                           : std::string(e.what());
            s.messages_.say("warning: " + reason + "; the run goes on without the program's labels");
        }
    }
    // The listing likewise: named, it must load; found beside the program, it helps the debugger
    // (always there at the terminal) if it does.
    if (!options.listing_file.empty()) {
        try {
            s.machine->set_listing(Listing::parse(read_input_text(options.listing_file, kListingInput)));
        } catch (const ListingError& e) {
            throw LoadFailure(fmt::format("{}: {}", printable(options.listing_file), e.what()));
        }
    } else if (const auto listing =
                   options.debugging() || options.at_terminal ? find_beside(program, {".lst", ".LST"}) : std::nullopt) {
        try {
            s.machine->set_listing(Listing::parse(read_input_text(listing->string(), kListingInput)));
        } catch (const std::exception& e) {
            const std::string reason = dynamic_cast<const ListingError*>(&e)
                                           ? fmt::format("{}: {}", printable(listing->string()), e.what())
                                           : std::string(e.what());
            s.messages_.say("warning: " + reason + "; the debugger goes on without the program's source lines");
        }
    }

    if (!options.script_file.empty()) {
        try {
            s.runner = std::make_unique<script::Runner>(
                *s.machine, script::parse(read_input_text(options.script_file, kScriptInput)));
        } catch (const script::ScriptError& e) {
            // "FILE:LINE: message", as compilers say it.
            std::string message = e.what();
            if (const auto colon = message.find(": "); colon != std::string::npos) message = message.substr(colon + 2);
            throw UsageError(fmt::format("{}:{}: {}", printable(options.script_file), e.line(), message));
        }
        s.runner_layer_ = s.machine->events().push(*s.runner);
    }
    const ResultFiles::Continued continued =
        saved ? ResultFiles::Continued{saved->redirected, saved->paper, saved->trace.bytes} : ResultFiles::Continued{};
    s.files = std::make_unique<ResultFiles>(options, s.machine->config(), s.messages_, saved ? &continued : nullptr);
    s.files->connect(*s.machine);
    if (saved) {
        // Where the saved run's snapshot was; its inputs wait for the front end's sources.
        try {
            savestate::restore(*s.machine, *saved);
        } catch (const state::Error& e) {
            throw LoadFailure(fmt::format("{}: {}", printable(options.load_state), e.what()));
        }
        s.resumed_at = saved->instructions;
        s.saved_inputs_ = std::make_unique<SavedInputs>(SavedInputs{std::move(saved->inputs), saved->handoff});
    }
    // Everything is ready: only now are the result files emptied for the run.
    s.files->take();
}

// The saved run's inputs in front of the scenario until the point the saved run ended, where the
// scenario starts and the trace becomes what this run asks for.
std::unique_ptr<savestate::Replay> Session::replay_saved_run() {
    if (!saved_inputs_) return nullptr;
    auto replay =
        std::make_unique<savestate::Replay>(*machine, std::move(saved_inputs_->inputs), saved_inputs_->handoff);
    saved_inputs_.reset();
    const bool trace = machine->config().trace;
    replay->set_on_handoff([this, trace, r = replay.get()] {
        if (runner) runner->begin_here();
        machine->trace().enable(trace);
        if (r->missed()) replay_missed = true;
    });
    return replay;
}

namespace {
// "1 key", "12 keys".
std::string counted(std::size_t n, const char* thing) { return fmt::format("{} {}{}", n, thing, n == 1 ? "" : "s"); }
}  // namespace

std::string budget_message(const Session& s, const Options& options) {
    std::string message =
        fmt::format("the program was stopped after {} instructions (--max-instructions)", s.machine->instructions());
    if (const script::Step* step = s.runner ? s.runner->waiting_step() : nullptr)
        message += fmt::format("; the scenario still waited for {}:{} ({})", options.script_file, step->line,
                               script::format_point(step->point));
    return message;
}

std::string report(const Machine& m, const std::string& program_name, int status,
                   const std::vector<std::string>& failures, const script::Runner* scenario) {
    const Outcome& o = *m.outcome();
    std::string r;
    r += fmt::format("program: {}\n", program_name);
    r += fmt::format("cpu: {}\n", cpu::chip_name(m.cpu().model()));
    r += fmt::format("verdict: {}\n", verdict_name(o.verdict));
    if (o.verdict == Outcome::Verdict::Exited) {
        r += fmt::format("exit-code: {}\n", o.exit_code);
        r += fmt::format("termination: {}\n", type_name(o.type));
    }
    if (!o.message.empty()) r += fmt::format("message: {}\n", o.message);
    if (const int later = SignalWatch::later(); later > 0 && o.verdict == Outcome::Verdict::Signalled)
        r += fmt::format("later-signals: {} (while the run ended in order: noted, and nothing more)\n", later);
    r += fmt::format("status: {}\n", status);
    r += fmt::format("instructions: {}\n", m.instructions());
    r += fmt::format("ticks: {}\n", m.ticks());
    const auto dangling = m.dangling_vectors();
    r += fmt::format("dangling-vectors: {}\n", dangling.size());
    for (const auto& d : dangling) r += fmt::format("  {:02X}h -> {:04X}:{:04X}\n", d.number, d.segment, d.offset);
    if (const auto used = m.stack_high_water()) r += fmt::format("stack-used: {}\n", *used);
    r += fmt::format("rom-intact: {}\n", m.rom_intact() ? "yes" : "no");
    r += fmt::format("printed: {}\n", m.printer().printed());
    if (const std::uint64_t reams = m.printer().reams_used_up(); reams > 0)
        r += fmt::format("  paper-out: the paper ran out at --paper-limit ({} bytes{}){}\n", m.printer().paper_limit(),
                         reams > 1 ? " a ream" : "", reams > 1 ? fmt::format(" {} times", reams) : "");
    const LostOutput lost = m.lost_output();
    r += fmt::format("output-lost: {}\n", lost.total());
    if (lost.disk_full) r += fmt::format("  disk-full: {}\n", lost.disk_full);
    if (lost.not_open) r += fmt::format("  handle-not-open: {}\n", lost.not_open);
    if (const StdoutFileUse out = m.dos().stdout_file_use(); out.reached())
        r += fmt::format("stdout-full: the file reached --stdout-limit ({} bytes): {} more bytes did not fit\n",
                         out.limit, out.refused);
    if (!m.config().drives.empty()) {
        const DiskUse& disk = m.dos().disk_use();
        r += fmt::format("drives-added: {}\n", disk.added);
        if (disk.reached())
            r += fmt::format(
                "  disk-full: the run reached --disk-limit ({} bytes): {} bytes and {} new files or "
                "directories did not fit\n",
                disk.limit, disk.refused_bytes, disk.refused_entries);
    }
    if (m.trace().cut()) r += fmt::format("trace-cut: the trace reached --trace-limit\n");
    if (const Video::Unshown& unshown = m.video().unshown(); unshown.asks)
        r += fmt::format("video-mode-not-shown: {:02X}h ({}), asked for {}; the screen stayed in mode 3\n",
                         unshown.mode, Video::mode_name(unshown.mode), counted(unshown.asks, "time"));
    // Input that never reached the program: keys still in the BIOS's buffer, and the scenario's
    // keys that never got there and steps it never came to.
    const std::size_t buffered = m.keyboard().buffered() + m.keyboard().keys_on_the_way();
    const script::Runner::Unread unread = scenario ? scenario->unread() : script::Runner::Unread{};
    r += fmt::format("keys-unread: {}\n", buffered + unread.waiting + unread.emptied);
    if (buffered) r += fmt::format("  in-buffer: {} (in the BIOS's buffer or on their way to it)\n", buffered);
    if (unread.waiting)
        r += fmt::format("  never-given: {} (typed from scenario line {} on; the buffer had no room)\n", unread.waiting,
                         unread.first_line);
    if (unread.emptied)
        r += fmt::format("  emptied: {} (from scenario line {}: gone with the buffer Ctrl-Break emptied)\n",
                         unread.emptied, unread.first_line);
    if (const script::Step* next = scenario ? scenario->next_step() : nullptr) {
        r += fmt::format("scenario-steps-left: {}\n", scenario->steps_left());
        r += fmt::format("  next: line {} ({})\n", next->line, script::format_point(next->point));
    }
    for (const auto& f : failures) r += fmt::format("not-written: {}\n", f);
    const auto left_open = m.dos().files_left_open();
    r += fmt::format("files-left-open: {}\n", left_open.size());
    for (const auto& f : left_open) r += fmt::format("  {}\n", f);
    return r;
}

int finish_session(Session& s) {
    Machine& m = *s.machine;
    const std::string name = printable(s.program_name);
    const Outcome& o = *m.outcome();
    const auto say = [&s](const std::string& line) { s.messages_.say(line); };
    // Input that never reached the program, told in the trace as its last line.
    const std::size_t buffered = m.keyboard().buffered() + m.keyboard().keys_on_the_way();
    const script::Runner::Unread unread = s.runner ? s.runner->unread() : script::Runner::Unread{};
    const std::size_t unread_keys = buffered + unread.waiting + unread.emptied;
    const bool steps_left = s.runner && s.runner->steps_left() > 0 && o.verdict == Outcome::Verdict::Exited;
    if (unread_keys && m.trace().enabled()) {
        m.trace().add(m.instructions(), fmt::format("end: {} keys were never read ({} in the BIOS's buffer, {} the "
                                                    "scenario never gave for want of room, {} emptied by Ctrl-Break)",
                                                    unread_keys, buffered, unread.waiting, unread.emptied));
        m.trace().flush();
    }
    s.files->finish_streams(m);
    // At a terminal, what dosrun says next, and the shell's prompt, start a line of their own after
    // a program that ended in the middle of one (a question it asked, a prompt it wrote).
    if (s.files->standard_output_ends_mid_line()) s.messages_.output_ended_mid_line();
    // Ended by a broken pipe, the failure to write standard output is that signal, told already.
    const bool broken_pipe = o.verdict == Outcome::Verdict::Signalled && o.signal == SIGPIPE;
    const auto failures_now = [&] {
        std::vector<std::string> f = s.files->failures();
        if (broken_pipe)
            std::erase_if(f, [](const std::string& x) { return x.starts_with("cannot write standard output"); });
        return f;
    };
    // A signal's end is the shell's to see; else a result not written outranks how the run went.
    const auto status_with = [&](const std::vector<std::string>& f) {
        return o.verdict == Outcome::Verdict::Signalled || f.empty() ? exit_status::of(o) : exit_status::kWriteFailed;
    };
    const std::vector<std::string> before_report = failures_now();
    if (s.files->wants_report())
        s.files->write_report(report(m, name, status_with(before_report), before_report, s.runner.get()));
    const std::vector<std::string> failures = failures_now();  // and the report's own

    switch (o.verdict) {
        case Outcome::Verdict::Exited:
            if (o.type == TerminationType::CtrlC)
                say(name + " was ended by " + (o.message.empty() ? "Ctrl-C" : o.message));
            if (o.type == TerminationType::CriticalError) say(name + " was ended after a critical error (Abort)");
            if (o.type == TerminationType::Resident)
                say(name + " stayed resident (it ended and kept its memory, DOS termination type 3)");
            break;
        case Outcome::Verdict::Stopped:
        case Outcome::Verdict::Quit:
        case Outcome::Verdict::Left: break;
        case Outcome::Verdict::Signalled:
            if (o.signal != SIGPIPE) say(name + " was ended by " + o.message);
            break;
        default: say(std::string(verdict_name(o.verdict)) + ": " + printable(o.message)); break;
    }
    if (s.replay_missed)
        say("warning: the run did not come to the point where the saved run had ended as that run did; it went on "
            "from where it was");
    // The report lists every one; standard error those something will call.
    for (const auto& d : m.dangling_vectors())
        if (d.called_by_the_pc())
            say(fmt::format("warning: vector {:02X}h is left pointing into freed memory at {:04X}:{:04X}", d.number,
                            d.segment, d.offset));
    if (const LostOutput lost = m.lost_output(); lost.not_open > 0)
        say(
            fmt::format("warning: {} bytes {} wrote to standard output were lost (handle 1 was not open), and the DOS "
                        "functions it used could not tell it",
                        lost.not_open, name));
    if (const StdoutFileUse out = m.dos().stdout_file_use(); out.reached())
        say(fmt::format(
            "warning: {}'s standard output reached --stdout-limit ({} bytes) and its file ends there: {} more bytes "
            "did not fit ({})",
            name, out.limit, out.refused,
            out.lost == out.refused ? "written with DOS functions that could not tell it"
            : out.lost == 0         ? "DOS told it the disk was full"
                                    : fmt::format("DOS told it the disk was full; {} of them were written with DOS "
                                                          "functions that could not tell it",
                                                  out.lost)));
    if (unread.waiting || unread.emptied)
        say(fmt::format(
            "warning: {} the scenario typed from line {} on never reached {} ({}{}{})",
            counted(unread.waiting + unread.emptied, "key"), unread.first_line, name,
            unread.waiting ? fmt::format("{} still waited for room in the BIOS's buffer", unread.waiting) : "",
            unread.waiting && unread.emptied ? ", " : "",
            unread.emptied ? fmt::format("{} went with the buffer Ctrl-Break emptied", unread.emptied) : ""));
    if (steps_left) {
        const script::Step* next = s.runner->next_step();
        say(fmt::format("warning: {} ended with {} of the scenario still to come, the next at line {} ({})", name,
                        counted(s.runner->steps_left(), "step"), next->line, script::format_point(next->point)));
    }
    if (const DiskUse& disk = m.dos().disk_use(); disk.reached())
        say(
            fmt::format("warning: {} filled its drives up to --disk-limit ({} bytes added); DOS told it the disk was "
                        "full ({} bytes and {} new files or directories did not fit)",
                        name, disk.added, disk.refused_bytes, disk.refused_entries));
    if (const std::uint64_t reams = m.printer().reams_used_up(); reams > 0)
        say(fmt::format(
            "warning: the printer ran out of paper{} at --paper-limit ({} bytes{}): the paper ends there, and the "
            "printer told {} it was out of paper",
            reams > 1 ? fmt::format(" {} times", reams) : "", m.printer().paper_limit(),
            reams > 1 ? " a ream, a new one each time it was made ready" : "", name));
    if (m.trace().cut()) say("warning: the trace reached --trace-limit and was cut there (its last line says so)");
    if (const Video::Unshown& unshown = m.video().unshown(); unshown.asks)
        say(
            fmt::format("warning: {} asked for video mode {:02X}h ({}), which this PC's 80x25 text screen does not "
                        "show; the screen stayed in mode 3",
                        name, unshown.mode, Video::mode_name(unshown.mode)));
    for (const auto& f : failures) say(f);
    return status_with(failures);
}

}  // namespace pc::frontend
