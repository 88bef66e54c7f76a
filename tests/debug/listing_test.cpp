// The programs' source lines from their NASM listings, as the build makes them: every byte of
// every section that holds bytes is found on the one line of the listing that made it, for the
// four programs and fixtures laid out to mislead (code in two segments and in sections the source
// goes back and forth between, a COM with its origin at 100h); the debugger shows those lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "debug/commands.hpp"
#include "debug/debugger.hpp"
#include "debug/views.hpp"
#include "dos/dos.hpp"
#include "loader/listing.hpp"
#include "loader/program_image.hpp"
#include "support/harness.hpp"

namespace pc::test {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
    const auto bytes = read_bytes(p);
    return {bytes.begin(), bytes.end()};
}

// A program of the build (its map and listing beside it), loaded as DOS loads it.
std::unique_ptr<Machine> loaded(const fs::path& exe) {
    auto m = make_machine(MachineConfig{});
    m->load(exe.filename().string(), read_bytes(exe));
    fs::path base = exe;
    m->set_symbols(SymbolMap::parse(text_of(base.replace_extension(".map"))));
    m->set_listing(Listing::parse(text_of(base.replace_extension(".lst"))));
    return m;
}

fs::path built(const std::string& name) {
    const fs::path program = fs::path(DOS_PROGRAM_DIR) / name;
    return fs::exists(program) ? program : fs::path(DOS_FIXTURE_DIR) / name;
}

// The byte a line lists at `index`, when it lists one there (not one the loader fills in, not one
// reserved, not a repetition's).
std::optional<std::uint8_t> listed(std::string_view bytes, std::uint32_t index) {
    std::uint32_t at = 0;
    bool inside = false;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '<') return std::nullopt;
        if (c == '[' || c == '(') inside = true;
        if (c == ']' || c == ')') inside = false;
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '?') continue;
        if (at++ == index) {
            if (inside || c == '?') return std::nullopt;
            return static_cast<std::uint8_t>(std::stoi(std::string(bytes.substr(i, 2)), nullptr, 16));
        }
        ++i;
    }
    return std::nullopt;
}

class EveryByte : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryByte, IsFoundOnTheLineThatMadeIt) {
    const auto m = loaded(built(GetParam()));
    const SymbolMap& map = *m->symbols();
    const Listing& listing = *m->listing();
    const std::uint16_t load = m->dos().program_load_segment();
    const auto memory = [&](ImageAddress a) -> std::optional<std::uint8_t> {
        return m->memory().read8(static_cast<std::uint16_t>(load + a.paragraph), a.offset);
    };
    // The bytes as the file has them, before the loader relocates any.
    const ProgramImage image = parse_program(read_bytes(built(GetParam())));
    const auto in_file = [&](ImageAddress a) {
        const std::size_t at = a.paragraph * 16u + a.offset - (image.format == ProgramImage::Format::Com ? 0x100u : 0u);
        return image.image.at(at);
    };
    // The labels of each section, in order: every byte from a section's first label to its last
    // is some line's (the sections that reserve only are left out: no bytes of theirs are listed).
    std::map<std::string, std::vector<std::pair<std::uint32_t, ImageAddress>>> sections;
    for (const auto& [name, where] : map.labels())
        if (const auto place = map.place(name); place && place->section != "bss" && place->section != "stack")
            sections[place->section].emplace_back(place->offset, where);
    std::size_t checked = 0;
    for (auto& [section, labels] : sections) {
        std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::uint32_t first = labels.front().first, last = labels.back().first;
        const ImageAddress base = labels.front().second;
        std::uint32_t previous_line = 0;
        for (std::uint32_t o = first; o < last; ++o) {
            const ImageAddress a{base.paragraph, static_cast<std::uint16_t>(base.offset + (o - first))};
            const auto line = source_line(listing, map, a, memory);
            ASSERT_TRUE(line) << GetParam() << " " << section << "+" << o << ": no line";
            const Listing::Line& l = listing.lines()[*line];
            ASSERT_TRUE(l.offset && *l.offset <= o && o < *l.offset + l.size)
                << GetParam() << " " << section << "+" << o << ": line " << l.number << " " << listing.source(l);
            if (const auto byte = listed(listing.bytes(l), o - *l.offset); byte) {
                EXPECT_EQ(*byte, in_file(a)) << GetParam() << " " << section << "+" << o << ": line " << l.number;
            }
            // A section's lines come in the listing in the order of their offsets.
            EXPECT_GE(*line, previous_line) << GetParam() << " " << section << "+" << o;
            previous_line = *line;
            ++checked;
        }
    }
    EXPECT_GT(checked, 40u);
}

INSTANTIATE_TEST_SUITE_P(Listings, EveryByte,
                         ::testing::Values("GREET.EXE", "STOPWARD.EXE", "CRITDEMO.EXE", "MOUSEPOS.EXE", "SECTIONS.EXE",
                                           "CRITBACK.COM", "STEPS.EXE", "SCREEN.EXE"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             name.erase(name.find('.'));
                             return name;
                         });

// What the debugger shows as the source line of an address: the file and line that made it,
// a macro's call for what its expansion made, a %rep's line of its body.
TEST(SourceLines, AreTheLinesAPersonWrote) {
    struct Case {
        const char* program;
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        {"STOPWARD.EXE", "break_trap", "break_capture.inc:86  push bx"},
        {"STOPWARD.EXE", "break_trap+7", "break_capture.inc:89  mov word [bx], 1"},
        {"STOPWARD.EXE", "main.poll",
         "stopward.asm:48  call check_key                  ; where DOS finds a typed Ctrl-C"},
        {"STOPWARD.EXE", "main+3", "stopward.asm:38  WRITE_LINE msg_running"},  // inside the macro's expansion
        {"STOPWARD.EXE", "msg_break+1", "stopward.asm:133  msg_break:      db LF, \"Control-Break detected.\", LF, 0"},
        {"CRITDEMO.EXE", "crit_trap", ""},
        {"SECTIONS.EXE", "back+1", "sections.asm:39  inc dx                          ; DX = 5"},
        {"SECTIONS.EXE", "back+2", "sections.asm:39  inc dx                          ; DX = 5"},
        // After the data, where a line of the data lies at the same offset: the code's line.
        {"SECTIONS.EXE", "back+3",
         "sections.asm:56  call included_routine           ; DX = 6: the line after back's with no label of its own"},
        {"SECTIONS.EXE", "far_routine",
         "sections.asm:48  dec dx                          ; DX = 4"},  // the data segment
        {"SECTIONS.EXE", "near_routine+1", "sections.asm:63  ADD_TWO dx"},
        {"SECTIONS.EXE", "included_routine+2", "sections.inc:6  ret"},
        {"CRITBACK.COM", "start", "critback.asm:24  mov dx, to_program"},  // org 100h
    };
    for (const Case& c : cases) {
        const auto m = loaded(built(c.program));
        std::string label = c.address;
        std::int64_t plus = 0;
        if (const auto p = label.find('+'); p != std::string::npos) {
            plus = std::stoi(label.substr(p + 1));
            label.resize(p);
        }
        const auto a = m->symbols()->find(label);
        ASSERT_TRUE(a) << c.address;
        const auto segment = static_cast<std::uint16_t>(m->dos().program_load_segment() + a->paragraph);
        const std::string shown = debug::source_view(*m, segment, static_cast<std::uint16_t>(a->offset + plus));
        if (std::string_view(c.shown).empty())
            EXPECT_FALSE(shown.empty()) << c.program << " " << c.address;
        else
            EXPECT_EQ(shown, c.shown) << c.program << " " << c.address;
    }
}

// `list` shows the lines of the file around the line, without those of its includes and
// expansions; a listing that is not NASM's is refused.
TEST(SourceLines, ListShowsTheFileAroundTheLine) {
    const auto m = loaded(built("SECTIONS.EXE"));
    debug::Debugger debugger(*m, nullptr, {});
    std::string out;
    debug::Console console(debugger, [&](std::string_view t) { out += t; });
    console.execute("list near_routine 4");
    EXPECT_EQ(out,
              "> list near_routine 4\n"
              "sections.asm\n"
              "   62  near_routine:\n"
              "=> 63          ADD_TWO dx\n"
              "   64          ret\n"
              "   65  \n");
    out.clear();
    console.execute("list far_routine+1 3");
    EXPECT_EQ(out,
              "> list far_routine+1 3\n"
              "sections.asm\n"
              "   48          dec dx                          ; DX = 4\n"
              "=> 49          retf\n"
              "   50  \n");
    out.clear();
    console.execute("list 0000:0000");
    EXPECT_EQ(out, "> list 0000:0000\nerror: the program's listing has no line for 0000:0000\n");

    for (const char* text : {"", "no listing\n", "     1                                  ; only a comment\n",
                             "- NASM Map file ---\n\nSource file:  x.asm\n"})
        EXPECT_THROW((void)Listing::parse(text), ListingError) << text;
}

// The listing's forms: bytes going on over lines, repetitions, reservations, tabs, levels.
TEST(SourceLines, ReadsTheListingsForms) {
    const std::string text =
        "     1                                  bits 16\n"
        "     2 00000000 78563412<rep 12Ch>      times 300 dd 0x12345678\n"
        "     3 000004B0 010203040506070809-     times 5 db 1,2,3,4,5,6,7,8,9,10,11,12\n"
        "     3 000004B9 0A0B0C<rep 5h>     \n"
        "     4 000004EC 616263646566676869-     x: times 2 db \"abcdefghijklmnopqrstuvwxyz\"\n"
        "     4 000004F5 6A6B6C6D6E6F707172-\n"
        "     4 000004FE 737475767778797A-  \n"
        "     4 000004FE <rep 2h>           \n"
        "     5 00000520 <res 400h>              buf: resb 400h\n"
        "     6                                  jmp far 1234h:5678h\n"
        "     6          ******************       error: mismatch in operand sizes\n"
        "     7 00000920 ????                    y resw 1\r\n"
        "     8 00000922 C3                  <10> \tret\n";
    const Listing l = Listing::parse(text);
    ASSERT_EQ(l.lines().size(), 8u);
    const auto size = [&](std::size_t i) { return l.lines()[i].size; };
    EXPECT_EQ(size(1), 1200u);
    EXPECT_EQ(size(2), 60u);
    EXPECT_EQ(size(3), 52u);
    EXPECT_EQ(size(4), 0x400u);
    EXPECT_TRUE(l.lines()[4].reserved);
    EXPECT_EQ(size(6), 2u);
    EXPECT_EQ(l.lines()[7].depth, 10u);
    EXPECT_EQ(l.source(l.lines()[7]), "\tret");
    EXPECT_EQ(l.label_lines("x"), std::vector<std::uint32_t>{3});
    EXPECT_EQ(l.label_lines("y"), std::vector<std::uint32_t>{6});
    EXPECT_EQ(l.label_lines("buf"), std::vector<std::uint32_t>{4});
    // Offsets that go on from x's line to the reservation and past it.
    const auto none = [](std::uint32_t) { return std::optional<std::uint8_t>(); };
    EXPECT_EQ(l.line_at(3, 0x4EC, 0x4EC + 51, none), 3u);
    EXPECT_EQ(l.line_at(3, 0x4EC, 0x520 + 0x3FF, none), 4u);
    EXPECT_EQ(l.line_at(3, 0x4EC, 0x921, none), 6u);
    EXPECT_EQ(l.line_at(3, 0x4ED, 0x4EE, none), std::nullopt);  // the label's line does not lead there
}

}  // namespace
}  // namespace pc::test
