#include "launch/headless.hpp"

#include <fmt/format.h>

#include "launch/debug_script.hpp"
#include "launch/saved_state.hpp"
#include "launch/session.hpp"
#include "launch/signals.hpp"
#include "savestate/keeper.hpp"

namespace pc::frontend {

namespace {

// Says once, at the first poll that finds nothing, why no key will come.
class KeyboardNotice final : public EventSource {
public:
    bool on_poll(PollKind kind, bool found_nothing) override {
        if (kind != PollKind::Printer && found_nothing && !said_) {
            said_ = true;
            std::fputs(
                "dosrun: standard output is not a terminal, so the PC's screen is off and keys come only "
                "from --stdin or --script (--interactive shows the screen on this terminal)\n",
                stderr);
        }
        return false;
    }

private:
    bool said_ = false;
};

}  // namespace

int run_headless(const Options& options, bool keyboard_notice) {
    if (!options.record_file.empty())
        throw UsageError(
            "--record records what is typed at the terminal; without the terminal screen there is "
            "nothing to record (a --script run replays exactly as it is)");
    if (options.debug)
        throw UsageError(
            "--debug shows the debugger's view at the terminal, and this run has none; --debug-script FILE "
            "runs the debugger's commands without it");
    if (!options.debug_script.empty() || !options.gdb.empty()) return run_debug_script(options);
    StandardError messages;
    Session s(options, messages);
    const SignalWatch signals;
    s.files->pass_console_through(*s.machine);
    KeyboardNotice notice;
    EventStack::Layer notice_layer;
    if (keyboard_notice && !s.runner) notice_layer = s.machine->events().push(notice);
    const std::unique_ptr<savestate::Replay> replay = s.replay_saved_run();
    const std::uint64_t budget = options.max_instructions.value_or(Options::kHeadlessBudget);
    Machine& m = *s.machine;
    std::optional<savestate::Keeper> keeper;
    if (!options.save_state.empty()) keeper.emplace(m);
    // Between slices the files get what the run made, a signal can end the run, and the run
    // keeps a snapshot to be saved from.
    constexpr std::uint64_t kSlice = 4'000'000;
    while (!m.outcome()) {
        if (keeper) keeper->look();
        if (const int signal = signals.received()) {
            m.end_run({.verdict = Outcome::Verdict::Signalled, .message = signal_name(signal), .signal = signal});
            break;
        }
        if (m.instructions() >= budget) {
            m.stop(Outcome::Verdict::Budget, budget_message(s, options));
            break;
        }
        m.run_for(std::min(kSlice, budget - m.instructions()));
        s.files->flush();
    }
    if (keeper) {
        const MachineSnapshot& from = keeper->latest();
        save_state(s, options, from, [&](std::uint64_t end) {
            m.restore(from);
            while (!m.outcome() && m.instructions() < end) m.run_for(end - m.instructions());
        });
    }
    return finish_session(s);
}

}  // namespace pc::frontend
