// The debugger's two speed goals, each beside its peer measured in the same run:
//   - a step back after 10^7 instructions (restore the nearest snapshot, re-execute to the
//     instruction before): milliseconds, median of many, beside the time one forward step takes;
//   - a run with the debugger attached and no stop condition (it takes its snapshots as it goes)
//     against the same run without it: wall time, medians of interleaved runs, and their ratio.
//   - a run with --save-state (the snapshot kept every 2^20 instructions) against one without, and
//     what saving after 10^7 instructions costs (re-executing from that snapshot), the file's size,
//     and taking it up in a new machine (restore and re-execute to the saved point).
// The workload is CRITDEMO with a ready printer: a DOS call per asterisk, for ever, so the run is
// as long as asked and busy with services all the way.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug/debugger.hpp"
#include "machine/interface.hpp"
#include "savestate/keeper.hpp"
#include "savestate/state_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<pc::Machine> critdemo(bool trace) {
    pc::MachineConfig config;
    config.trace = trace;
    auto m = pc::make_machine(config);
    m->load("CRITDEMO.EXE", read(std::string(DOS_PROGRAM_DIR) + "/CRITDEMO.EXE"));
    const auto map = read(std::string(DOS_PROGRAM_DIR) + "/CRITDEMO.map");
    m->set_symbols(pc::SymbolMap::parse(std::string(map.begin(), map.end())));
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int bench(int argc, char** argv) {
    const std::uint64_t far = argc > 1 ? std::stoull(argv[1]) : 10'000'000;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 11;

    // A step back after `far` instructions.
    {
        auto m = critdemo(true);
        pc::debug::Debugger d(*m, nullptr, {});
        const auto start = Clock::now();
        d.go_to(far);
        const double forward = seconds_since(start);
        std::vector<double> back_ms, step_ms;
        for (int i = 0; i < runs * 3; ++i) {
            auto t = Clock::now();
            d.back(1);
            back_ms.push_back(seconds_since(t) * 1000);
            t = Clock::now();
            d.step(1);
            step_ms.push_back(seconds_since(t) * 1000);
        }
        std::printf("step back after %llu instructions (run there in %.0f ms, %.1f M instructions/s):\n",
                    static_cast<unsigned long long>(far), forward * 1000, static_cast<double>(far) / forward / 1e6);
        std::printf("  back 1: median %.2f ms (goal <= 50 ms); step 1 forward: median %.3f ms\n", median(back_ms),
                    median(step_ms));
        std::printf("  snapshots kept: %zu, %.1f MB, every %llu instructions near the present\n", d.timeline().size(),
                    static_cast<double>(d.timeline().bytes()) / 1e6,
                    static_cast<unsigned long long>(d.timeline().interval()));
    }

    // Attached with no stop condition, against the same run without the debugger.
    const std::uint64_t length = far * 5;
    for (const bool trace : {false, true}) {
        std::vector<double> plain, attached;
        for (int i = 0; i < runs; ++i) {
            {
                auto m = critdemo(trace);
                const auto t = Clock::now();
                m->run_to_end(length);
                plain.push_back(seconds_since(t));
            }
            {
                auto m = critdemo(trace);
                const auto t = Clock::now();
                pc::debug::Debugger::Config config;
                config.budget = length;
                pc::debug::Debugger d(*m, nullptr, config);
                d.run();
                attached.push_back(seconds_since(t));
            }
        }
        const double p = median(plain), a = median(attached);
        std::printf(
            "%llu instructions, trace %s, median of %d interleaved runs: without the debugger %.3f s, "
            "attached %.3f s: ratio %.3f (goal <= 1.10)\n",
            static_cast<unsigned long long>(length), trace ? "on " : "off", runs, p, a, a / p);
    }

    // --save-state: a run that keeps a snapshot to be saved from, as the headless front end runs
    // it (slices of 4 * 10^6 instructions), against the same run without.
    {
        constexpr std::uint64_t kSlice = 4'000'000;
        std::vector<double> plain, keeping, save_ms, load_ms;
        std::size_t file_bytes = 0;
        for (int i = 0; i < runs; ++i) {
            {
                auto m = critdemo(false);
                const auto t = Clock::now();
                while (m->instructions() < length) m->run_for(std::min(kSlice, length - m->instructions()));
                plain.push_back(seconds_since(t));
            }
            auto m = critdemo(false);
            auto t = Clock::now();
            pc::savestate::Keeper keeper(*m);
            while (m->instructions() < length) {
                keeper.look();
                m->run_for(std::min(kSlice, length - m->instructions()));
            }
            keeping.push_back(seconds_since(t));
            m->stop(pc::Outcome::Verdict::Stopped, "the benchmark's end");
            t = Clock::now();
            const pc::MachineSnapshot& from = keeper.latest();
            pc::savestate::SavedState saved = pc::savestate::capture(*m, from, [&](std::uint64_t end) {
                m->restore(from);
                while (!m->outcome() && m->instructions() < end) m->run_for(end - m->instructions());
            });
            const std::vector<std::uint8_t> file = pc::savestate::encode(saved);
            save_ms.push_back(seconds_since(t) * 1000);
            file_bytes = file.size();
            t = Clock::now();
            auto again = critdemo(false);
            pc::savestate::SavedState loaded = pc::savestate::decode(file);
            pc::savestate::restore(*again, loaded);
            const pc::savestate::Replay replay(*again, std::move(loaded.inputs), loaded.handoff);
            while (!replay.handed_over()) again->run_for(saved.instructions + 1 - again->instructions());
            load_ms.push_back(seconds_since(t) * 1000);
        }
        const double p = median(plain), k = median(keeping);
        std::printf(
            "%llu instructions with --save-state's snapshot kept, median of %d interleaved runs: without %.3f s, "
            "with %.3f s: ratio %.3f\n",
            static_cast<unsigned long long>(length), runs, p, k, k / p);
        std::printf("  saving at the end: median %.1f ms, %zu bytes; taking it up in a new machine: median %.1f ms\n",
                    median(save_ms), file_bytes, median(load_ms));
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return bench(argc, argv);
    } catch (const std::exception& e) {  // a bad argument, a machine that cannot be made
        std::fprintf(stderr, "debug_bench: %s\n", e.what());
        return 1;
    }
}
