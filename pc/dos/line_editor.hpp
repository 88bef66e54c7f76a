// DOS's line editor, as function 0Ah and a cooked read of CON run it: the characters read from
// standard input (what is typed, or a redirected file's bytes) build one line in a buffer of
// fixed room, echoed as DOS echoes them, with the IBM PC's editing keys over a template, the
// line given before:
//
//   Backspace, Ctrl-H, DEL, Left   take back the last character (the template's place goes back)
//   Esc                            gives the line up: "\", a new line, and the line starts again
//   Ctrl-J (line feed)             goes on on the next line of the screen; nothing is stored. First
//                                  on a line it is dropped: the end of a CR LF line of a file
//                                  given as standard input
//   Ctrl-F                         is dropped
//   Enter                          ends the line (the CR is stored, not counted)
//   F1, Right                      copies the template's next character
//   F2 c                           copies the template up to the next c
//   F3                             copies the rest of the template
//   F4 c                           skips the template up to the next c
//   F5                             makes the line so far the template: "@", a new line, again
//   F6                             types ^Z (1Ah)
//   Del                            skips the template's next character
//   Ins                            insert: typed characters leave the template's place alone
//
// Any other character is stored; a control character is shown as ^ and its letter. A character
// beyond the room rings the bell instead. Nothing here reads or writes: the DOS call hands in
// each character and writes out what comes back, so the editor is tested from tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class LineEditor {
public:
    // `room`: characters the line may hold, its CR left out; `model`: the template; `column`:
    // the console column the line starts at (Esc and F5 start again there).
    LineEditor(std::size_t room, std::vector<std::uint8_t> model, int column);

    // One character from standard input; after a 00h, the scan code that came with it.
    // Returns the bytes DOS echoes for it.
    std::string feed(std::uint8_t ch);

    bool done() const { return done_; }
    const std::vector<std::uint8_t>& line() const { return line_; }
    const std::vector<std::uint8_t>& model() const { return model_; }

private:
    enum class Wait : std::uint8_t { Key, Scan, CopyTo, SkipTo, Drop };

    std::string extended(std::uint8_t scan);
    std::string store(std::uint8_t ch, bool from_model);
    std::string copy(std::size_t count);
    std::string back();
    std::string again(char mark);
    // Where the template's next c after its current place is, or its size.
    std::size_t find(std::uint8_t c) const;
    // The column after the first `count` characters of the line.
    int column_after(std::size_t count) const;

    std::size_t room_;
    std::vector<std::uint8_t> model_;
    int start_;
    std::vector<std::uint8_t> line_;
    std::size_t at_ = 0;  // the template's place
    bool insert_ = false;
    bool first_ = true;  // nothing read yet on this line (or since it started again)
    bool done_ = false;
    Wait wait_ = Wait::Key;
};

}  // namespace pc
