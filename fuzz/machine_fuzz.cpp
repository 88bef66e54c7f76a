// Fuzzes the machine running arbitrary guest code for a bounded number of instructions.
//
// Input:
//   byte 0   bit 0 lenient CPU; bits 1-2 how the code is loaded (0 as a COM file, 1 as the load
//            module of a small MZ file, 2-3 the code is the whole executable file); bits 3-4 the
//            mouse setup; bit 5 no printer port; bit 6 standard input from the scenario's bytes;
//            bit 7 standard output to a file whose disk fills up after a few bytes
//   byte 1   bits 0-1 instructions per timer tick; bits 2-4 the DOS version; bits 5-6 memory;
//            bit 7 tracing on
//   byte 2   the length N of a scenario, whose text follows in N bytes (ignored unless it parses)
//   rest     the code
// Whatever the code does, the run ends in a verdict with a message (unless the program exited),
// within the budget, with the ROM unchanged and the reports on the run readable; and the host's
// memory and time stay bounded whatever the program writes (a flood of 64 KB writes) or however
// it nests (a handler calling DOS from inside DOS, deeper and deeper): no result is kept by the
// machine, and no more service calls are alive than DOS's stack holds.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define FUZZ_COUNTS_ALLOCATION 1
#endif

#include "cpu/cpu.hpp"
#include "fuzz_support.hpp"
#include "loader/program_image.hpp"
#include "machine/interface.hpp"
#include "script/runner.hpp"
#include "script/script.hpp"
#include "trace/trace.hpp"

namespace {

using pc::fuzz::check;

constexpr std::uint64_t kBudget = 20'000;
// What one run may add to the heap (the machine itself, with its 1 MiB, is made before) and how
// long it may take, sanitizers and all.
constexpr std::size_t kHeapGrowth = 8u << 20;
constexpr std::chrono::seconds kWallTime{2};

std::size_t allocated() {
#ifdef FUZZ_COUNTS_ALLOCATION
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

// Counts what comes out without keeping it, as a front end's file does.
class Counter final : public pc::Sink {
public:
    using Sink::write;
    void write(std::span<const std::uint8_t> bytes) override { count += bytes.size(); }
    std::uint64_t count = 0;
};
constexpr std::size_t kMzHeader = 32;
constexpr std::uint16_t kMzStack = 0x200;

struct Plan {
    pc::MachineConfig config;
    enum class Wrap { Com, Mz, File } wrap = Wrap::Com;
    std::string script;
    std::span<const std::uint8_t> code;
};

std::optional<Plan> read_plan(std::span<const std::uint8_t> input) {
    if (input.size() < 3) return std::nullopt;
    const std::uint8_t a = input[0];
    const std::uint8_t b = input[1];
    const std::size_t script_size = std::min<std::size_t>(input[2], input.size() - 3);
    Plan plan;
    plan.config.strict = (a & 0x01) == 0;
    const int wrap = (a >> 1) & 3;
    plan.wrap = wrap == 0 ? Plan::Wrap::Com : wrap == 1 ? Plan::Wrap::Mz : Plan::Wrap::File;
    constexpr std::array mice{pc::MouseSetup::TwoButtons, pc::MouseSetup::ThreeButtons, pc::MouseSetup::AbsentIret,
                              pc::MouseSetup::AbsentNull};
    plan.config.mouse = mice[(a >> 3) & 3];
    plan.config.printer_port = (a & 0x20) == 0;
    plan.script.assign(reinterpret_cast<const char*>(input.data() + 3), script_size);
    if (a & 0x40) {
        plan.config.streams.input = pc::StandardStreams::Input::Bytes;
        plan.config.streams.input_bytes.assign(input.begin() + 3,
                                               input.begin() + 3 + static_cast<std::ptrdiff_t>(script_size));
    }
    if (a & 0x80) {
        plan.config.streams.output = pc::StandardStreams::Output::Capture;
        plan.config.streams.output_limit = static_cast<std::size_t>(b & 0x0F);
    }
    constexpr std::array<std::uint64_t, 4> ticks{16384, 2048, 256, 64};
    plan.config.instructions_per_tick = ticks[b & 3];
    constexpr std::array<pc::DosVersion, 8> versions{
        {{5, 0}, {2, 0}, {2, 11}, {3, 0}, {3, 30}, {4, 0}, {6, 22}, {1, 0}}};
    plan.config.dos_version = versions[(b >> 2) & 7];
    constexpr std::array<unsigned, 4> memory{640, 256, 96, 40};
    plan.config.memory_kb = memory[(b >> 5) & 3];
    plan.config.trace = (b & 0x80) != 0;
    plan.code = input.subspan(3 + script_size);
    return plan;
}

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::size_t value) {
    v[at] = static_cast<std::uint8_t>(value);
    v[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// An MZ file whose load module is the code, entered at its first byte, with a stack of its own
// after it.
std::vector<std::uint8_t> mz_file(std::span<const std::uint8_t> code) {
    std::vector<std::uint8_t> file(kMzHeader + code.size(), 0);
    for (std::size_t i = 0; i < code.size(); ++i) file[kMzHeader + i] = code[i];
    const std::size_t paragraphs = (code.size() + 15) / 16;
    file[0] = 'M';
    file[1] = 'Z';
    put16(file, 0x02, file.size() % 512);
    put16(file, 0x04, (file.size() + 511) / 512);
    put16(file, 0x08, kMzHeader / 16);
    put16(file, 0x0A, kMzStack / 16);  // minimum extra paragraphs: the stack
    put16(file, 0x0C, 0xFFFF);
    put16(file, 0x0E, paragraphs);  // SS just past the code
    put16(file, 0x10, kMzStack);
    put16(file, 0x18, 0x1C);
    return file;
}

void run_one(std::span<const std::uint8_t> input) {
    const std::optional<Plan> plan = read_plan(input);
    if (!plan || plan->code.empty()) return;
    const std::vector<std::uint8_t> file = plan->wrap == Plan::Wrap::Mz
                                               ? mz_file(plan->code)
                                               : std::vector<std::uint8_t>(plan->code.begin(), plan->code.end());

    const auto machine_ptr = pc::make_machine(plan->config);
    pc::Machine& machine = *machine_ptr;
    try {
        machine.load(plan->wrap == Plan::Wrap::Mz ? "FUZZ.EXE" : "FUZZ.COM", file, "A B");
    } catch (const pc::LoadError& e) {
        // Code that starts with "MZ" is no COM file, whatever the wrapping meant it to be.
        const bool mz = file.size() >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
        const bool small = plan->code.size() < 0x8000 && plan->config.memory_kb == 640;
        check(plan->wrap == Plan::Wrap::File || (plan->wrap == Plan::Wrap::Com && mz) || !small,
              std::string("a small well-formed program was refused: ") + e.what());
        return;
    }

    std::unique_ptr<pc::script::Runner> runner;
    pc::EventStack::Layer runner_layer;
    if (!plan->script.empty()) {
        try {
            runner = std::make_unique<pc::script::Runner>(machine, pc::script::parse(plan->script));
            runner_layer = machine.events().push(*runner);
        } catch (const pc::script::ScriptError&) {
            runner.reset();  // not a scenario, or one naming labels: run without it
        }
    }

    Counter console, redirected, paper, trace;
    machine.console().attach(console);
    machine.redirected_output().attach(redirected);
    machine.paper().attach(paper);
    machine.trace().set_sink(&trace);
    const std::size_t heap_before = allocated();
    const auto start = std::chrono::steady_clock::now();
    const pc::Outcome outcome = machine.run_to_end(kBudget);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::size_t heap_after = allocated();
    check(heap_after < heap_before || heap_after - heap_before < kHeapGrowth,
          "the run's memory grew by " + std::to_string(heap_after - heap_before) + " bytes");
    check(took < kWallTime, "the run took more than " + std::to_string(kWallTime.count()) + " seconds");
    check(machine.live_services() <= pc::Machine::kMaxServiceDepth, "more service calls alive than DOS's stack holds");
    check(console.count == machine.console().count() && redirected.count == machine.redirected_output().count() &&
              paper.count == machine.paper().count(),
          "a channel's sink did not get every byte that passed");
    using Verdict = pc::Outcome::Verdict;
    check(machine.rom_intact(), "the guest changed the ROM");
    check(outcome.verdict == Verdict::Exited || !outcome.message.empty(), "a run ended without a message");
    check(runner || (outcome.verdict != Verdict::Stopped && outcome.verdict != Verdict::ExpectFailed),
          "a run without a scenario was stopped by one");
    check(machine.instructions() <= kBudget, "the run went past its instruction budget");
    check(machine.outcome().has_value() && machine.outcome()->verdict == outcome.verdict,
          "the machine does not keep the outcome it returned");

    // What front ends read after a run.
    (void)machine.screen();
    (void)machine.dangling_vectors();
    (void)machine.stack_high_water();
    (void)machine.standard_output();
    (void)machine.paper();
    (void)machine.describe_address(machine.cpu().regs().cs(), machine.cpu().regs().ip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { run_one({data, size}); });
}
