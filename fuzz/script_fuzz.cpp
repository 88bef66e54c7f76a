// Fuzzes the scenario language: any text either parses or is refused with a ScriptError naming
// a line of it, and every step that parses writes back as one line that parses to the same step.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "script/script.hpp"

namespace {

using pc::fuzz::check;
using pc::fuzz::finding;
namespace script = pc::script;

void round_trip(const script::Step& step) {
    std::string line;
    try {
        line = script::format_step(step);
    } catch (const std::invalid_argument& e) {
        finding(std::string("a parsed step cannot be written back: ") + e.what());
    }
    check(line.find_first_of("\r\n") == std::string::npos, "a step was written as more than one line: " + line);
    script::Script again;
    try {
        again = script::parse(line);
    } catch (const script::ScriptError& e) {
        finding("a written step does not parse: [" + line + "]: " + e.what());
    }
    check(again.steps.size() == 1, "a written step parses to another number of steps: [" + line + "]");
    const script::Step& back = again.steps.front();
    check(back.point == step.point, "a written step comes back with another point: [" + line + "]");
    check(back.actions == step.actions, "a written step comes back with other actions: [" + line + "]");
    check(script::format_step(back) == line, "a step is written differently the second time: [" + line + "]");
}

void parse_one(std::string_view text) {
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    script::Script parsed;
    try {
        parsed = script::parse(text);
    } catch (const script::ScriptError& e) {
        check(e.line() >= 1 && e.line() <= lines, "a ScriptError names a line the text does not have");
        const std::string prefix = "line " + std::to_string(e.line()) + ": ";
        check(std::string_view(e.what()).starts_with(prefix) && std::string_view(e.what()).size() > prefix.size(),
              "a ScriptError without its line and message");
        return;
    }
    int previous = 0;
    for (const script::Step& step : parsed.steps) {
        check(!step.actions.empty(), "a parsed step has no actions");
        check(step.line > previous && step.line <= lines, "parsed steps are out of line order");
        previous = step.line;
        round_trip(step);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return pc::fuzz::guarded([&] { parse_one({reinterpret_cast<const char*>(data), size}); });
}
