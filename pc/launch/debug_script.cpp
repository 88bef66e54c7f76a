#include "launch/debug_script.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "debug/commands.hpp"
#include "debug/debugger.hpp"
#include "debug/views.hpp"
#include "gdbstub/server.hpp"
#include "launch/input_file.hpp"
#include "launch/saved_state.hpp"
#include "launch/signals.hpp"

namespace pc::frontend {

namespace {

// The script's commands with their line numbers.
std::vector<std::pair<int, debug::Command>> read_commands(const std::string& path) {
    std::istringstream in(read_input_text(path, kDebugScriptInput));
    std::vector<std::pair<int, debug::Command>> commands;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        try {
            debug::Command c = debug::parse_command(line);
            if (!c.name.empty()) commands.emplace_back(number, std::move(c));
        } catch (const debug::CommandError& e) {
            throw UsageError(fmt::format("{}:{}: {}", path, number, e.what()));
        }
    }
    return commands;
}

}  // namespace

namespace {

// The program's console output, passed through to standard output as it comes (once: what the
// run produces again after going back is out already), between what the debugger writes.
class ConsoleThrough final : public Sink {
public:
    explicit ConsoleThrough(OutputFile& out) : out_(out) {}
    using Sink::write;
    void write(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) return;
        out_.write(bytes);
        line_open_ = bytes.back() != '\n';
    }
    // Debugger text starts on a line of its own.
    void text(std::string_view t) {
        if (line_open_) out_.write(std::string_view("\n"));
        line_open_ = false;
        out_.write(t);
        out_.flush();
    }

private:
    OutputFile& out_;
    bool line_open_ = false;
};

}  // namespace

int run_debug_script(const Options& given) {
    const std::vector<std::pair<int, debug::Command>> commands =
        given.debug_script.empty() ? std::vector<std::pair<int, debug::Command>>{} : read_commands(given.debug_script);
    // The trace costs a formatted line per service call: it is kept only for a script that looks at it.
    Options options = given;
    const auto calls = [](const debug::Command& c) { return c.name == "calls"; };
    for (const auto& [line, c] : commands)
        if (calls(c) || std::any_of(c.then.begin(), c.then.end(), calls)) options.debug_calls = true;
    StandardError messages;
    Session s(options, messages);
    Machine& m = *s.machine;
    ConsoleThrough through(s.files->standard_output());
    m.console().attach(through);
    // SIGTERM, SIGHUP, SIGINT and SIGPIPE cut a movement short and end the run in order.
    const SignalWatch signals;
    const auto end_if_signalled = [&] {
        if (const int signal = signals.received(); signal && !m.outcome())
            m.end_run({.verdict = Outcome::Verdict::Signalled, .message = signal_name(signal), .signal = signal});
    };
    debug::Debugger::Config config;
    config.budget = options.max_instructions.value_or(Options::kHeadlessBudget);
    config.budget_message = [&] { return budget_message(s, options); };
    // gdb, while it is attached: its 0x03 stops a movement as a signal does.
    gdbstub::Server* gdb = nullptr;
    config.keep_going = [&] { return signals.received() == 0 && !(gdb && gdb->interrupt_requested()); };
    {
        const std::unique_ptr<savestate::Replay> replay = s.replay_saved_run();
        debug::Debugger debugger(m, s.runner.get(), config);
        debug::Console console(debugger, [&](std::string_view text) {
            s.files->flush();
            through.text(text);
        });
        // gdb attaches here and drives the debugger until it detaches (the run goes on from
        // there) or kills the run.
        bool killed = false;
        const auto serve_gdb = [&](gdbstub::Server& server) {
            gdbstub::Stub stub(debugger);
            std::fprintf(stderr, "dosrun: waiting for gdb: target remote %s\n", server.address().c_str());
            std::fflush(stderr);
            gdb = &server;
            server.serve(stub, [&] { return signals.received() == 0; });
            gdb = nullptr;
            s.files->flush();
            killed = stub.killed();
            if (killed && !m.outcome()) m.stop(Outcome::Verdict::Quit, "gdb killed the run");
        };
        const auto attach_gdb = [&](const std::string& where) {
            gdbstub::Server server(where);
            serve_gdb(server);
        };
        console.set_gdb([&](const std::string& where) {
            try {
                attach_gdb(where);
            } catch (const gdbstub::ServerError& e) {
                throw debug::CommandError(e.what());
            }
        });
        // --gdb's address is listened on before anything is shown: a bad one stops dosrun at once.
        std::unique_ptr<gdbstub::Server> first;
        if (!options.gdb.empty()) {
            try {
                first = std::make_unique<gdbstub::Server>(options.gdb);
            } catch (const gdbstub::ServerError& e) {
                throw UsageError(fmt::format("--gdb {}: {}", options.gdb, e.what()));
            }
        }
        if (replay) {
            // The saved run's stretch since its snapshot, re-executed: the session starts where it ended.
            debugger.go_to(s.resumed_at);
            through.text("-- where the saved run ended\n" + debug::where_view(m, console.disassembler()));
        } else {
            through.text("-- at the program's first instruction\n" + debug::where_view(m, console.disassembler()));
        }
        if (first) serve_gdb(*first);
        // A command that fails stops the script as one that does not parse does: FILE:LINE: reason,
        // status 2 (the run stops there; what it wrote so far is kept).
        std::string script_error;
        for (const auto& [line, c] : commands) {
            // After the end the run can still go back, and forward again up to the end.
            if (killed) break;
            console.execute(c);
            if (!console.last_error().empty()) {
                script_error = fmt::format("{}:{}: {}", options.debug_script, line, console.last_error());
                break;
            }
            if (console.quit() || signals.received()) break;
        }
        if (!script_error.empty()) {
            if (!m.outcome()) m.stop(Outcome::Verdict::Stopped, script_error);
            m.console().detach(through);
            finish_session(s);
            throw UsageError(script_error);
        }
        end_if_signalled();
        if (console.quit() && !m.outcome()) m.stop(Outcome::Verdict::Quit, "the debugger's quit ended the run");
        if (!m.outcome()) debugger.run_to_end();
        end_if_signalled();
        if (!options.save_state.empty()) save_state(s, options, debugger);
    }
    m.console().detach(through);
    return finish_session(s);
}

}  // namespace pc::frontend
