#include "frontend/headless.hpp"

#include <fmt/format.h>

#include "frontend/session.hpp"
#include "frontend/signals.hpp"

namespace pc::frontend {

int run_headless(const Options& options) {
    if (!options.record_file.empty())
        throw UsageError("--record records what is typed at the terminal; without the terminal screen there is "
                         "nothing to record (a --script run replays exactly as it is)");
    Session s = open_session(options);
    const SignalWatch signals;
    s.files->pass_console_through(*s.machine);
    const std::uint64_t budget = options.max_instructions.value_or(Options::kHeadlessBudget);
    Machine& m = *s.machine;
    // Between slices the files get what the run made, and a signal can end the run.
    constexpr std::uint64_t kSlice = 4'000'000;
    while (!m.outcome()) {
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
    return finish_session(s);
}

}  // namespace pc::frontend
