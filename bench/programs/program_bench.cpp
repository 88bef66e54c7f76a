// Figures for the programs on the emulated PC:
//   mousepos  guest instructions per pass of MOUSEPOS's tracking loop (mouse call, cursor
//             placement, coordinate text), on the console and into a file;
//   stopward  a scripted STOPWARD session of 10,000 keys and 1,000 breaks, strict and lenient:
//             wall time, guest instructions and instructions per second.
// Usage: program_bench [mousepos|stopward|all [runs of the STOPWARD session, default 21]]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "dos/dos.hpp"
#include "machine/interface.hpp"
#include "script/runner.hpp"

namespace {

using namespace pc;

std::vector<std::uint8_t> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<Machine> load(const std::string& name, const MachineConfig& config = {}) {
    auto m = make_machine(config);
    const std::string base = std::string(DOS_PROGRAM_DIR) + "/" + name;
    m->load(name + ".EXE", read(base + ".EXE"));
    const auto map = read(base + ".map");
    m->set_symbols(SymbolMap::parse(std::string(map.begin(), map.end())));
    return m;
}

// Counts the instructions between consecutive mouse polls while feeding moves.
class PassCounter final : public EventSource {
public:
    explicit PassCounter(Machine& m, int passes) : machine_(m), passes_(passes) {}
    bool on_poll(PollKind kind, bool) override {
        if (kind != PollKind::Mouse) return false;
        const std::uint64_t now = machine_.instructions();
        if (polls_ > 1) total_ += now - last_;  // the first pass includes the set-up
        last_ = now;
        ++polls_;
        if (polls_ > passes_) {
            machine_.mouse_buttons(3, true);
            return true;
        }
        machine_.mouse_move(8 * (polls_ % 80), 8 * (polls_ % 25) + 100);  // three-digit Y
        return true;
    }
    bool exhausted() const override { return false; }
    double per_pass() const { return polls_ > 2 ? static_cast<double>(total_) / static_cast<double>(polls_ - 2) : 0; }

private:
    Machine& machine_;
    int passes_;
    int polls_ = 0;
    std::uint64_t last_ = 0, total_ = 0;
};

void mousepos() {
    for (const bool to_file : {false, true}) {
        MachineConfig config;
        if (to_file) config.streams.output = StandardStreams::Output::Capture;
        auto m = load("MOUSEPOS", config);
        PassCounter counter(*m, 2000);
        const EventStack::Layer layer = m->events().push(counter);
        const auto outcome = m->run_to_end(100'000'000);
        if (outcome.verdict != Outcome::Verdict::Exited)
            throw std::runtime_error("MOUSEPOS did not end: " + outcome.message);
        fmt::print("MOUSEPOS tracking loop, output to {}: {:.1f} guest instructions per pass\n",
                   to_file ? "a file" : "the console", counter.per_pass());
    }
    // The same loop instruction by instruction: how much of a pass is the program's own code
    // (runtime included) and how much the BIOS, DOS and the mouse driver behind the interrupts.
    auto m = load("MOUSEPOS");
    PassCounter counter(*m, 200);
    const EventStack::Layer layer = m->events().push(counter);
    std::uint64_t in_rom = 0, in_program = 0;
    const std::uint16_t psp = m->dos().program_psp();
    while (m->run_for(1)) {
        const std::uint16_t cs = m->cpu().regs().cs();
        (cs >= psp && cs < 0xA000 ? in_program : in_rom) += 1;
    }
    fmt::print("  of which the program's own code: {:.0f} %, the BIOS/DOS/driver ROM code: {:.0f} %\n",
               100.0 * static_cast<double>(in_program) / static_cast<double>(in_program + in_rom),
               100.0 * static_cast<double>(in_rom) / static_cast<double>(in_program + in_rom));
}

// One scripted STOPWARD session; returns its wall time in seconds.
double stopward_session(const std::string& scenario, bool strict, std::uint64_t& instructions) {
    MachineConfig config;
    config.strict = strict;
    auto m = load("STOPWARD", config);
    script::Runner runner(*m, script::parse(scenario));
    const EventStack::Layer layer = m->events().push(runner);
    MemorySink console;
    m->console().attach(console);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = m->run_to_end(10'000'000'000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome.verdict != Outcome::Verdict::Exited || outcome.exit_code != 0)
        throw std::runtime_error("STOPWARD did not end normally: " + outcome.message);
    const std::string out = console.text();
    std::size_t reports = 0;
    for (auto at = out.find("Control-Break detected."); at != std::string::npos;
         at = out.find("Control-Break detected.", at + 1))
        ++reports;
    if (reports != 1000) throw std::runtime_error(fmt::format("STOPWARD reported {} breaks of 1000", reports));
    instructions = m->instructions();
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The session strict (dosrun's default) and lenient, runs interleaved so that the machine's other
// load falls on both alike; medians.
void stopward(int runs) {
    // 10,000 keys and 1,000 breaks, a break after every tenth key, then Esc.
    std::string scenario;
    std::mt19937 rng(1);
    for (int i = 1; i <= 10'000; ++i) {
        scenario += fmt::format("key {}\n", "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36]);
        if (i % 10 == 0) scenario += (i % 20 == 0) ? "ctrl-break\n" : "ctrl-c\n";
    }
    scenario += "key Esc\n";
    std::vector<double> strict, lenient;
    std::uint64_t instructions = 0;
    for (int i = 0; i < runs; ++i) {
        strict.push_back(stopward_session(scenario, true, instructions));
        lenient.push_back(stopward_session(scenario, false, instructions));
    }
    const double s = median(strict), l = median(lenient);
    fmt::print("STOPWARD scripted session: 10000 keys, 1000 breaks, {} guest instructions; median of {} runs each:\n",
               instructions, runs);
    fmt::print("  strict  {:.2f} ms wall, {:.1f} M instructions/s\n", s * 1e3,
               static_cast<double>(instructions) / s / 1e6);
    fmt::print("  lenient {:.2f} ms wall, {:.1f} M instructions/s\n", l * 1e3,
               static_cast<double>(instructions) / l / 1e6);
    fmt::print("  strict costs {:+.1f} % against lenient (goal: within 3 %)\n", (s / l - 1) * 100);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    try {
        if (what == "mousepos" || what == "all") mousepos();
        if (what == "stopward" || what == "all") stopward(runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "program_bench: %s\n", e.what());
        return 1;
    }
}
