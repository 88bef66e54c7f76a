// A saved-state file's format number stands for one layout: the file's body and every room's
// fields in the order an archive writes them. layouts.txt holds, for each format, a fingerprint
// of each part's shape (state/shape.hpp); a change to any room's fields() that keeps the format
// number fails here, so a state saved by one build is never read as another's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/interface.hpp"
#include "savestate/state_file.hpp"
#include "state/shape.hpp"

namespace {

struct Line {
    std::uint32_t format = 0;
    std::string fingerprint;
    std::string name;
    bool operator==(const Line&) const = default;
    friend void PrintTo(const Line& l, std::ostream* os) { *os << l.format << ' ' << l.fingerprint << ' ' << l.name; }
};

std::vector<Line> now() {
    const auto machine_ptr = pc::make_machine({});
    pc::Machine& machine = *machine_ptr;
    std::vector<pc::state::Shape::Part> parts;
    pc::state::Shape file;
    pc::savestate::SavedState state;
    file(state);
    parts = file.parts();
    for (auto& p : machine.room_shapes()) parts.push_back(std::move(p));
    std::vector<Line> out;
    for (const auto& p : parts) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.shape.data());
        out.push_back({pc::savestate::SavedState::kVersion,
                       fmt::format("{:016x}", pc::savestate::fingerprint({bytes, p.shape.size()})), p.name});
    }
    return out;
}

std::vector<Line> recorded(std::uint32_t format) {
    std::ifstream in(LAYOUTS_FILE);
    std::vector<Line> out;
    for (std::string text; std::getline(in, text);) {
        if (text.empty() || text.front() == '#') continue;
        std::istringstream fields(text);
        Line l;
        fields >> l.format >> l.fingerprint;
        std::getline(fields >> std::ws, l.name);
        if (l.format == format) out.push_back(l);
    }
    return out;
}

std::string as_text(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& l : lines) out += fmt::format("{} {} {}\n", l.format, l.fingerprint, l.name);
    return out;
}

TEST(StateLayout, TheFormatNumberStandsForOneLayout) {
    const std::uint32_t format = pc::savestate::SavedState::kVersion;
    const std::vector<Line> lines = now();
    const std::vector<Line> pinned = recorded(format);
    if (pinned.empty()) {
        ADD_FAILURE() << "tests/state/layouts.txt has no layout for saved-state format " << format
                      << "; if this format is new, add:\n"
                      << as_text(lines);
        return;
    }
    EXPECT_EQ(pinned, lines) << "the saved state's layout changed and its format is still " << format
                             << ": raise SavedState::kVersion (pc/savestate/state_file.hpp) and add the new "
                                "format's lines to tests/state/layouts.txt:\n"
                             << as_text([&] {
                                    auto next = lines;
                                    for (auto& l : next) l.format = format + 1;
                                    return next;
                                }());
}

}  // namespace
