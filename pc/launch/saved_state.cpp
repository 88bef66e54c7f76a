#include "launch/saved_state.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "launch/input_file.hpp"
#include "launch/session.hpp"
#include "output/printable.hpp"

namespace pc::frontend {

namespace {

const char* mouse_name(MouseSetup m) {
    switch (m) {
        case MouseSetup::TwoButtons: return "2";
        case MouseSetup::ThreeButtons: return "3";
        case MouseSetup::AbsentIret: return "none";
        case MouseSetup::AbsentNull: return "null";
    }
    return "?";
}

const char* stdout_name(StandardStreams::Output o) {
    switch (o) {
        case StandardStreams::Output::Console: return "the console";
        case StandardStreams::Output::Capture: return "a file";
        case StandardStreams::Output::Printer: return "PRN";
        case StandardStreams::Output::Nul: return "NUL";
        case StandardStreams::Output::Closed: return "closed";
    }
    return "?";
}

std::string joined(const std::vector<std::string>& words, const char* none) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out.empty() ? none : out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> shaping_options(const Options& o, const MachineConfig& c) {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("the program's arguments", joined(o.arguments, "none"));
    out.emplace_back("--dos-version", fmt::format("{}.{:02}", c.dos_version.major, c.dos_version.minor));
    out.emplace_back("--memory", std::to_string(c.memory_kb));
    out.emplace_back("--mouse", mouse_name(c.mouse));
    out.emplace_back("--no-printer-port", c.printer_port ? "not given" : "given");
    out.emplace_back("--paper-limit", std::to_string(c.paper_limit));
    out.emplace_back("--lenient", c.strict ? "not given" : "given");
    out.emplace_back("--cpu", std::string(cpu::model_option(c.cpu)));
    out.emplace_back("--stdin",
                     c.streams.input == StandardStreams::Input::Bytes
                         ? fmt::format("a file of {} bytes (fingerprint {:016x})", c.streams.input_bytes.size(),
                                       savestate::fingerprint(c.streams.input_bytes))
                         : "not given");
    out.emplace_back("--stdout", stdout_name(c.streams.output));
    out.emplace_back("--stdout-limit", c.streams.output == StandardStreams::Output::Capture
                                           ? std::to_string(c.streams.output_limit)
                                           : "no file");
    std::vector<std::string> drives;
    for (const auto& d : c.drives)
        drives.push_back(fmt::format("{}={}{}{}", d.letter, d.volume->describe(), d.volume->read_only() ? ",ro" : "",
                                     d.volume->dot_files() ? ",dotfiles" : ""));
    out.emplace_back("--drive", joined(drives, "none"));
    out.emplace_back("--disk-limit", std::to_string(c.disk_limit));
    out.emplace_back("--env", joined(c.environment, "none"));
    out.emplace_back("the timer's rate", fmt::format("{} instructions a tick", c.instructions_per_tick));
    return out;
}

savestate::SavedState read_state(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_input(path, kStateInput);
    try {
        return savestate::decode(bytes);
    } catch (const state::Error& e) {
        throw LoadFailure(fmt::format("{}: {}", printable(path), e.what()));
    }
}

void check_state(const savestate::SavedState& s, const Options& o, const MachineConfig& c,
                 std::span<const std::uint8_t> program) {
    const std::string file = printable(o.load_state);
    if (s.program_size != program.size() || s.program_fingerprint != savestate::fingerprint(program))
        throw LoadFailure(fmt::format("{}: a saved run of {} ({} bytes), not of the program file {} ({} bytes)", file,
                                      printable(s.program), s.program_size, printable(o.program), program.size()));
    const auto now = shaping_options(o, c);
    for (const auto& option : s.options) {
        const std::string& name = option.first;
        const std::string& value = option.second;
        const auto here = std::find_if(now.begin(), now.end(), [&](const auto& p) { return p.first == name; });
        const std::string mine = here == now.end() ? "nothing" : here->second;
        if (mine != value)
            throw LoadFailure(
                fmt::format("{}: saved from a run with {} {}; this one has {} {} (a run goes on only with "
                            "the options that shape the machine as they were)",
                            file, name, printable(value), name, printable(mine)));
    }
}

void save_state(Session& session, const Options& o, const MachineSnapshot& from,
                const std::function<void(std::uint64_t)>& again) {
    Machine& m = *session.machine;
    try {
        savestate::SavedState s = savestate::capture(m, from, again);
        s.program = session.program_name;
        s.program_size = session.program_size;
        s.program_fingerprint = session.program_fingerprint;
        s.options = shaping_options(o, m.config());
        session.files->write_state(savestate::encode(s));
    } catch (const state::Error& e) {
        session.files->state_not_written(e.what());
    }
}

}  // namespace pc::frontend

namespace pc::frontend {

void save_state(Session& s, const Options& options, debug::Debugger& debugger) {
    const std::uint64_t end = s.machine->instructions();
    const MachineSnapshot* from = debugger.timeline().at_or_before(end);
    if (!from) {
        s.files->state_not_written(debugger.unreachable(end > 0 ? end - 1 : 0).value_or("no snapshot before its end"));
        return;
    }
    if (const auto edit = debugger.last_edit_at(); edit && *edit > from->instructions) {
        // A saved state holds a snapshot and the inputs since: an edit after the snapshot would be lost.
        s.files->state_not_written(fmt::format(
            "the edit made by hand at instruction {} was made inside a DOS call, and no snapshot since holds it",
            *edit));
        return;
    }
    save_state(s, options, *from, [&](std::uint64_t count) { debugger.go_to(count); });
}

}  // namespace pc::frontend
