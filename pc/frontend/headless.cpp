#include "frontend/headless.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "frontend/session.hpp"

namespace pc::frontend {

int run_headless(const Options& options) {
    if (!options.record_file.empty())
        throw UsageError("--record records what is typed at the terminal; without the terminal screen there is "
                         "nothing to record (a --script run replays exactly as it is)");
    Session s = open_session(options);
    const std::uint64_t budget = options.max_instructions.value_or(Options::kHeadlessBudget);
    Machine& m = *s.machine;
    constexpr std::uint64_t kSlice = 4'000'000;
    std::size_t shown = 0;
    auto pass_through = [&] {
        const auto& out = m.console_output();
        if (out.size() > shown) {
            std::fwrite(out.data() + shown, 1, out.size() - shown, stdout);
            std::fflush(stdout);
            shown = out.size();
        }
    };
    while (!m.outcome()) {
        if (m.instructions() >= budget) {
            m.stop(Outcome::Verdict::Budget,
                   fmt::format("the program was stopped after {} instructions (--max-instructions)", m.instructions()));
            break;
        }
        m.run_for(std::min(kSlice, budget - m.instructions()));
        pass_through();
    }
    pass_through();
    return finish_session(s, options);
}

}  // namespace pc::frontend
