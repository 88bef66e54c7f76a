// Time per guest instruction of a program that re-enters DOS from inside DOS calls (REENTER.COM:
// its INT 29h handler calls function 02h again on a fresh stack, so many calls are alive at
// once), for runs of 10^5, 10^6 and 10^7 instructions and nestings 1, 10 and 30 deep. A call's
// cost must not depend on how many are alive, nor on how long the run has gone: the figures must
// be flat across each row and down each column. Then the same program without a bound, which
// must end as a fault at the nesting limit.
// Usage: reentry_bench [runs per figure, default 5]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/interface.hpp"

namespace {

using namespace pc;

std::vector<std::uint8_t> fixture() {
    const std::string path = std::string(DOS_FIXTURE_DIR) + "/REENTER.COM";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Nanoseconds per instruction of one run, and how it ended.
double run(const std::vector<std::uint8_t>& program, int depth, std::uint64_t instructions, Outcome* outcome) {
    const auto m_ptr = make_machine(MachineConfig{});
    Machine& m = *m_ptr;
    m.load("REENTER.COM", program, std::to_string(depth));
    const auto start = std::chrono::steady_clock::now();
    *outcome = m.run_to_end(instructions);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds * 1e9 / static_cast<double>(std::max<std::uint64_t>(m.instructions(), 1));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    try {
        const auto program = fixture();
        const std::uint64_t lengths[] = {100'000, 1'000'000, 10'000'000};
        fmt::print("ns per guest instruction (median of {} runs)\n", runs);
        fmt::print("{:>14}{:>12}{:>12}{:>12}   10^7 / 10^5\n", "nesting", "10^5", "10^6", "10^7");
        for (const int depth : {1, 10, 30}) {
            std::vector<double> row;
            for (const std::uint64_t n : lengths) {
                std::vector<double> figures;
                for (int i = 0; i < runs; ++i) {
                    Outcome o;
                    figures.push_back(run(program, depth, n, &o));
                    if (o.verdict != Outcome::Verdict::Budget)
                        throw std::runtime_error("REENTER ended before its budget: " + o.message);
                }
                std::nth_element(figures.begin(), figures.begin() + runs / 2, figures.end());
                row.push_back(figures[static_cast<std::size_t>(runs / 2)]);
            }
            fmt::print("{:>11} deep{:>12.2f}{:>12.2f}{:>12.2f}   {:.2f}\n", depth, row[0], row[1], row[2],
                       row[2] / row[0]);
        }
        Outcome o;
        const auto m_ptr = make_machine(MachineConfig{});
        Machine& m = *m_ptr;
        m.load("REENTER.COM", program, "0");
        o = m.run_to_end(10'000'000);
        fmt::print("without a bound: {} after {} instructions: {}\n",
                   o.verdict == Outcome::Verdict::Fault ? "a fault" : "NOT A FAULT", m.instructions(), o.message);
        return o.verdict == Outcome::Verdict::Fault ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reentry_bench: %s\n", e.what());
        return 1;
    }
}
