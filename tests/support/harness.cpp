#include "support/harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cpu/cpu.hpp"
#include "memory/memory.hpp"
#include "trace/trace.hpp"

namespace pc::test {

std::filesystem::path program_path(std::string_view name, bool careless) {
    const std::filesystem::path dir = careless ? std::filesystem::path(DOS_FIXTURE_DIR) / "careless" : DOS_PROGRAM_DIR;
    return dir / (std::string(name) + ".EXE");
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// NAME.map beside the executable.
void attach_map(Machine& m, std::filesystem::path exe) {
    const auto text = read_bytes(exe.replace_extension(".map"));
    m.set_symbols(SymbolMap::parse(std::string(text.begin(), text.end())));
}

}  // namespace

// DOSPC_LENIENT=1 runs the programs lenient (opcodes outside the 8086's run instead of stopping
// the PC), so that the same suites show both modes behave alike on them.
bool lenient_runs() { return std::getenv("DOSPC_LENIENT") != nullptr; }

std::unique_ptr<Machine> load_program(std::string_view name, const MachineConfig& config, const std::string& tail,
                                      bool careless) {
    MachineConfig mode = config;
    if (lenient_runs()) mode.strict = false;
    auto m = make_machine(mode);
    const auto exe = program_path(name, careless);
    m->load(exe.filename().string(), read_bytes(exe), tail);
    attach_map(*m, exe);
    return m;
}

void Hooks::at(std::uint32_t linear, std::function<void(Machine&)> hook, bool once) {
    machine().cpu().add_breakpoint(linear);
    hooks_.push_back({linear, std::move(hook), once});
}

void Hooks::on_breakpoint(std::uint32_t linear) {
    // Run the hooks for this address; those that were to run once go, and with the last of them
    // the breakpoint.
    std::vector<std::function<void(Machine&)>> due;
    for (auto it = hooks_.begin(); it != hooks_.end();) {
        if (it->address != linear) {
            ++it;
            continue;
        }
        due.push_back(it->run);
        it = it->once ? hooks_.erase(it) : it + 1;
    }
    if (!due.empty() && std::none_of(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.address == linear; }))
        machine().cpu().remove_breakpoint(linear);
    for (const auto& hook : due) hook(machine());
    ForwardingSource::on_breakpoint(linear);
}

namespace {

Run finish(std::unique_ptr<Machine> m, const Setup& setup) {
    Run run;
    run.results = std::make_unique<Results>();
    run.results->attach(*m);
    run.machine = std::move(m);
    if (!setup.script.empty()) {
        run.runner = std::make_unique<script::Runner>(*run.machine, script::parse(setup.script));
        run.runner_layer = run.machine->events().push(*run.runner);
    }
    std::unique_ptr<Hooks> probes;
    if (!setup.probes.empty()) {
        probes = std::make_unique<Hooks>(*run.machine);
        for (const auto& [label, callback] : setup.probes) {
            const auto at = run.machine->label_address(label);
            if (!at) throw std::runtime_error("no label " + label + " in the program's map");
            probes->at(*at, callback, true);
        }
    }
    if (setup.before_run) setup.before_run(*run.machine);
    run.outcome = run.machine->run_to_end(setup.budget);
    probes.reset();  // the scenario is on top again
    if (!setup.allow_dangling_vectors)
        for (const auto& d : run.machine->dangling_vectors())
            ADD_FAILURE() << fmt::format("vector {:02X}h is left pointing into freed memory at {:04X}:{:04X}", d.number,
                                         d.segment, d.offset);
    EXPECT_TRUE(run.machine->rom_intact()) << "the ROM changed";
    return run;
}


}  // namespace

Run run_program(std::string_view name, const Setup& setup) {
    return finish(load_program(name, setup.config, setup.tail, setup.careless), setup);
}

Run run_image(std::span<const std::uint8_t> file, const Setup& setup) {
    auto m = make_machine(setup.config);
    m->load("FIXTURE.EXE", file, setup.tail);
    return finish(std::move(m), setup);
}

std::unique_ptr<Machine> load_fixture(std::string_view file, const MachineConfig& config, const std::string& tail) {
    const auto exe = std::filesystem::path(DOS_FIXTURE_DIR) / file;
    auto m = make_machine(config);
    m->load(exe.filename().string(), read_bytes(exe), tail);
    if (auto map = exe; std::filesystem::exists(map.replace_extension(".map"))) attach_map(*m, exe);
    return m;
}

Run run_fixture(std::string_view file, const Setup& setup) {
    return finish(load_fixture(file, setup.config, setup.tail), setup);
}

std::string Run::row(int r) const {
    const TextScreen s = machine->screen();
    std::string text;
    for (int c = 0; c < TextScreen::kColumns; ++c) text += static_cast<char>(s.char_at(r, c));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string Run::screen_text() const {
    std::string all;
    for (int r = 0; r < TextScreen::kRows; ++r) all += row(r) + "\n";
    while (all.size() >= 2 && all[all.size() - 1] == '\n' && all[all.size() - 2] == '\n') all.pop_back();
    if (all == "\n") all.clear();
    return all;
}

void Results::attach(Machine& m) {
    m.console().attach(console);
    m.redirected_output().attach(redirected);
    m.paper().attach(paper);
    m.trace().set_sink(&trace);
}

std::string Run::console() const { return results->console.text(); }
std::string Run::standard_output() const {
    const bool redirected = machine->config().streams.output == StandardStreams::Output::Capture;
    return redirected ? results->redirected.text() : results->console.text();
}
std::string Run::paper() const { return results->paper.text(); }
std::vector<std::string> Run::trace_lines() const {
    std::vector<std::string> lines;
    const std::string text = results->trace.text();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}
std::uint16_t Run::vector_offset(std::uint8_t n) const { return machine->memory().peek16(std::uint32_t{n} * 4); }
std::uint16_t Run::vector_segment(std::uint8_t n) const { return machine->memory().peek16(std::uint32_t{n} * 4 + 2); }

int property_runs(int normal) {
    if (const char* env = std::getenv("PROPERTY_RUNS")) return std::max(1, std::atoi(env));
    return normal;
}

int count(std::string_view text, std::string_view what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string describe(const Outcome& o) {
    return fmt::format("verdict {} code {} type {} {}", static_cast<int>(o.verdict), o.exit_code,
                       static_cast<int>(o.type), o.message);
}

}  // namespace pc::test
