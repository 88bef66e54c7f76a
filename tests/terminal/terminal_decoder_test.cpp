// The bytes terminals send, decoded: keys in the forms terminals use, mouse reports in every
// encoding, and nothing of a report or an unknown sequence ever typed as keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/terminal_decoder.hpp"

// curses last, for its key numbers only: its macros must not meet the project's headers.
#include <curses.h>

namespace pc::frontend {
namespace {

std::string describe(const InputDecoder::Event& e) {
    if (const auto* m = std::get_if<MouseReport>(&e))
        return "mouse " + std::to_string(m->column) + "," + std::to_string(m->row) + " +" + std::to_string(m->pressed) +
               " -" + std::to_string(m->released);
    const auto stroke = pc_key(std::get<TerminalKey>(e));
    return stroke ? bios::key_name(*stroke) : "(no PC key)";
}

std::vector<std::string> decode(InputDecoder& d, const std::vector<std::string>& chunks, bool flush_at_end) {
    std::vector<std::string> out;
    for (const auto& chunk : chunks) {
        d.feed(chunk);
        while (auto e = d.next()) out.push_back(describe(*e));
    }
    if (flush_at_end) {
        d.flush();
        while (auto e = d.next()) out.push_back(describe(*e));
    }
    return out;
}

struct Case {
    const char* what;
    std::vector<std::string> chunks;  // as they arrive
    std::vector<std::string> events;
    bool flush = true;  // the escape delay passes after the last chunk
};

// X10 reports carry 32 + value in raw bytes.
std::string x10(int button, int column, int row) {
    return std::string("\033[M") + static_cast<char>(32 + button) + static_cast<char>(32 + column) +
           static_cast<char>(32 + row);
}

TEST(TerminalDecoder, KeysInTheFormsTerminalsSend) {
    const std::vector<Case> cases{
        {"characters", {"ab1"}, {"a", "b", "1"}},
        {"a lone ESC waits, then is Esc", {"\033"}, {"Esc"}},
        {"a lone ESC is held back until the delay", {"\033"}, {}, false},
        {"ESC and a key is Alt", {"\033x"}, {"Alt+X"}},
        {"ESC ESC is Alt+Esc", {"\033\033"}, {"Alt+Esc"}},
        {"cursor keys, normal mode", {"\033[A\033[B\033[C\033[D"}, {"Up", "Down", "Right", "Left"}},
        {"cursor keys, application mode", {"\033OA\033OH\033OF"}, {"Up", "Home", "End"}},
        {"xterm modifiers", {"\033[1;5A\033[1;2D\033[1;3H"}, {"Ctrl+GreyUp", "Shift+GreyLeft", "Alt+GreyHome"}},
        {"Alt as ESC before a sequence", {"\033\033[A"}, {"Alt+GreyUp"}},
        {"VT220 keys", {"\033[2~\033[3~\033[5~\033[6~\033[1~\033[4~"}, {"Ins", "Del", "PgUp", "PgDn", "Home", "End"}},
        {"rxvt's home and end", {"\033[7~\033[8~"}, {"Home", "End"}},
        {"VT220 keys with modifiers", {"\033[3;5~\033[5;2~"}, {"Ctrl+GreyDel", "Shift+GreyPgUp"}},
        {"F1-F4 as SS3", {"\033OP\033OS"}, {"F1", "F4"}},
        {"F5-F12", {"\033[15~\033[17~\033[21~\033[24~"}, {"F5", "F6", "F10", "F12"}},
        {"function keys with modifiers", {"\033[15;5~\033[1;2P\033[24;3~"}, {"Ctrl+F5", "Shift+F1", "Alt+F12"}},
        {"the Linux console's F1 and F5", {"\033[[A\033[[E"}, {"F1", "F5"}},
        {"Shift-Tab", {"\033[Z"}, {"Shift+Tab"}},
        {"keypad 5", {"\033[E"}, {"Pad5"}},
        {"keypad Enter and digits, application mode", {"\033OM\033Oq\033Ok"}, {"PadEnter", "1", "+"}},
        {"UTF-8: a character the PC types with Alt", {"\xC3\xA9"}, {"Alt+130"}},
        {"UTF-8 split across reads", {"\xC3", "\xA9"}, {"Alt+130"}},
        {"a sequence split across reads", {"\033[", "1;5", "A"}, {"Ctrl+GreyUp"}},
        {"ESC [ alone is Alt+[", {"\033["}, {"Alt+["}},
        {"ESC O alone is Alt+O", {"\033O"}, {"Alt+Shift+O"}},
        {"unknown sequences are dropped whole", {"a\033[?1;2c\033[I\033[O\033[99~\033[200~b"}, {"a", "b"}},
        {"a stray continuation byte", {"\xA9z"}, {"z"}},
    };
    for (const Case& c : cases) {
        InputDecoder d;
        EXPECT_EQ(decode(d, c.chunks, c.flush), c.events) << c.what;
    }
}

TEST(TerminalDecoder, KeysOnlyTheDescriptionNames) {
    InputDecoder d({{"\033[2$", {TerminalKey::Kind::Code, KEY_SIC, {}, false}},
                    {"\033Oa", {TerminalKey::Kind::Named, 0, "kUP5", false}}});
    EXPECT_EQ(decode(d, {"\033[2$\033Oa\033[A"}, true),
              (std::vector<std::string>{"Shift+GreyIns", "Ctrl+GreyUp", "Up"}));
}

// L = 1, R = 2, M = 4 as the mouse driver numbers them; "all" = 7 (X10 and urxvt releases do not
// say which button).
TEST(TerminalDecoder, MouseReportsInEveryEncoding) {
    const std::vector<Case> cases{
        {"SGR press", {"\033[<0;11;6M"}, {"mouse 10,5 +1 -0"}},
        {"SGR release names its button", {"\033[<2;11;6m"}, {"mouse 10,5 +0 -2"}},
        {"SGR middle", {"\033[<1;1;1M"}, {"mouse 0,0 +4 -0"}},
        {"SGR motion, no button", {"\033[<35;20;5M"}, {"mouse 19,4 +0 -0"}},
        {"SGR drag", {"\033[<32;21;5M"}, {"mouse 20,4 +0 -0"}},
        {"SGR with modifiers", {"\033[<16;3;3M"}, {"mouse 2,2 +1 -0"}},
        {"SGR wheel: the position only", {"\033[<64;5;5M"}, {"mouse 4,4 +0 -0"}},
        {"SGR beyond 223 columns", {"\033[<0;300;100M"}, {"mouse 299,99 +1 -0"}},
        {"X10 press", {x10(0, 11, 6)}, {"mouse 10,5 +1 -0"}},
        {"X10 release", {x10(3, 11, 6)}, {"mouse 10,5 +0 -7"}},
        {"X10 motion", {x10(35, 20, 5)}, {"mouse 19,4 +0 -0"}},
        {"urxvt press", {"\033[32;11;6M"}, {"mouse 10,5 +1 -0"}},
        {"urxvt release", {"\033[35;11;6M"}, {"mouse 10,5 +0 -7"}},
        {"urxvt right", {"\033[34;80;25M"}, {"mouse 79,24 +2 -0"}},
        {"a report between keys", {"x\033[<0;1;1Mz"}, {"x", "mouse 0,0 +1 -0", "z"}},
        {"a report split across reads types nothing", {"\033[<0;1", ";1M"}, {"mouse 0,0 +1 -0"}, false},
        {"an X10 report split across reads", {"\033[M", " !", "!"}, {"mouse 0,0 +1 -0"}, false},
        {"a burst of motion",
         {"\033[<35;1;1M\033[<35;2;1M\033[<35;3;1M"},
         {"mouse 0,0 +0 -0", "mouse 1,0 +0 -0", "mouse 2,0 +0 -0"}},
        {"a malformed report is dropped", {"\033[<0;1M\033[<0;1;1;1M"}, {}},
    };
    for (const Case& c : cases) {
        InputDecoder d;
        EXPECT_EQ(decode(d, c.chunks, c.flush), c.events) << c.what;
    }
}

}  // namespace
}  // namespace pc::frontend
