// DOS's line editor (functions 0Ah and cooked reads of CON), key by key: what it stores, what it
// echoes, and the template after it, for the IBM PC's editing keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/line_editor.hpp"

namespace pc {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Keys as DOS reads them: an editing key is 00h and its scan code.
const std::string F1{'\0', '\x3B'}, F2{'\0', '\x3C'}, F3{'\0', '\x3D'}, F4{'\0', '\x3E'}, F5{'\0', '\x3F'},
    F6{'\0', '\x40'}, Left{'\0', '\x4B'}, Right{'\0', '\x4D'}, Ins{'\0', '\x52'}, Del{'\0', '\x53'}, Up{'\0', '\x48'};
const std::string Esc = "\x1B", Back = "\b", Enter = "\r";
const std::string Erase = "\b \b";

struct Case {
    const char* name;
    std::string keys;  // up to and with the Enter that ends the line
    std::string line;
    std::string echo;
    std::size_t room = 10;
    int column = 0;
    std::string model = "hello";
};

TEST(LineEditor, EditsAsDosDoes) {
    const Case cases[] = {
        {"typed", "abc" + Enter, "abc", "abc\r"},
        {"backspace", "ab" + Back + "c" + Enter, "ac", "ab" + Erase + "c\r"},
        {"DEL and Left take back too", "abc\x7F" + Left + Enter, "a", "abc" + Erase + Erase + "\r"},
        {"backspace at the start", Back + "a" + Enter, "a", "a\r"},
        {"F3 copies the template", F3 + Enter, "hello", "hello\r"},
        {"F1 and Right copy one each", F1 + Right + Enter, "he", "he\r"},
        {"a typed character takes the template's place", F1 + F1 + "X" + F3 + Enter, "heXlo", "heXlo\r"},
        {"insert leaves the template's place", F1 + F1 + Ins + "XY" + F3 + Enter, "heXYllo", "heXYllo\r"},
        {"Del skips the template's next character", Del + Del + F3 + Enter, "llo", "llo\r"},
        {"F2 copies up to a character", F2 + "l" + Enter, "he", "he\r"},
        {"F2 looks past the template's current character", F1 + F1 + F2 + "l" + Enter, "hel", "hel\r"},
        {"F2 for a character the template lacks", F2 + "z" + Enter, "", "\r"},
        {"F4 skips up to a character", F4 + "l" + F3 + Enter, "llo", "llo\r"},
        {"F2 with an editing key gives up", F2 + F1 + "a" + Enter, "a", "a\r"},
        {"backspace moves the template's place back", F1 + F1 + Back + F3 + Enter, "hello", "he" + Erase + "ello\r"},
        {"Esc gives the line up", "ab" + Esc + "cd" + Enter, "cd", "ab\\\r\ncd\r"},
        {"Esc starts again at the line's column", "ab" + Esc + F1 + Enter, "h", "ab\\\r\n   h\r", 10, 3},
        {"F5 makes the line the template", "ab" + F5 + F3 + Enter, "ab", "ab@\r\nab\r"},
        {"line feed goes on on the next row", "a\nb" + Enter, "ab", "a\r\nb\r"},
        {"a line feed first on a line is dropped", "\nab" + Enter, "ab", "ab\r"},
        {"only the first of two", "\n\nab" + Enter, "ab", "\r\nab\r"},
        {"first again after Esc", "x" + Esc + "\nab" + Enter, "ab", "x\\\r\nab\r"},
        {"Ctrl-F is dropped", std::string("a\x06") + "b" + Enter, "ab", "ab\r"},
        {"a control character shows as ^", "a\x01" + Back + Enter, "a", "a^A" + Erase + Erase + "\r"},
        {"backspace over a tab", "a\t" + Back + Enter, "a",
         "a\t" + Erase + Erase + Erase + Erase + Erase + Erase + Erase + "\r"},
        {"F6 types ^Z", F6 + Enter, "\x1A", "^Z\r"},
        {"other keys are no part of the line", Up + "a" + Enter, "a", "a\r"},
        {"past the room the bell", "abcd" + Enter, "abc", "abc\a\r", 3},
        {"F3 stops at the room", F3 + Enter, "hel", "hel\r", 3},
        {"no template", F3 + F1 + "a" + Enter, "a", "a\r", 10, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineEditor editor(c.room, bytes(c.model), c.column);
        std::string echo;
        for (const char k : c.keys) {
            ASSERT_FALSE(editor.done());
            echo += editor.feed(static_cast<std::uint8_t>(k));
        }
        EXPECT_TRUE(editor.done());
        EXPECT_EQ(std::string(editor.line().begin(), editor.line().end()), c.line);
        EXPECT_EQ(echo, c.echo);
    }
    LineEditor editor(10, bytes("hello"), 0);
    for (const char k : "ab" + F5) editor.feed(static_cast<std::uint8_t>(k));
    EXPECT_EQ(std::string(editor.model().begin(), editor.model().end()), "ab");
}

}  // namespace
}  // namespace pc
