// Scenarios: what a person types, clicks and checks while their DOS program runs, written as a
// small line-based language. This file holds the parser and the steps it produces; running them
// against the machine belongs to the run.
//
// THE SCENARIO LANGUAGE
//
// One step per line. A step waits for its point, then does its actions, one after the other:
//
//     [POINT :] ACTION {, ACTION}
//
//     # a comment runs to the end of the line; blank lines are ignored
//     when screen shows "Name?": type "Ada", key Enter
//     at label break_trap: ctrl-break
//     after 3 ticks: expect row 0 is "Hello, Ada"
//
// Steps happen in order. Each waits for its point counting from the moment the step before it was
// delivered, so "after 100 ticks" means 100 ticks after the previous step. Keys go as a person
// types them: those the BIOS's 15-key buffer has no room for wait, in order, and go at the first
// polls that find room; a step is delivered once its last key has gone. Keywords may be written
// in any case and spaces may be added freely between words; labels keep their case.
//
// Points
//     (none)                     the default of the step's actions: "at poll" for keys, "at mouse
//                                poll" for mouse actions, "at printer call" for printer actions,
//                                "at any poll" for expect and stop. Actions that wait for different
//                                polls cannot share a step without a point.
//     at poll                    the next keyboard poll that finds no key waiting, as when a person
//     at keyboard poll           types at the program's pace (both spellings mean the same)
//     at mouse poll              the next time the program asks the mouse driver for its state
//     at printer call            the next call to the printer
//     at any poll                the next of any of these: a keyboard poll, a mouse poll or a
//                                printer call
//     after N instructions       N instructions from the previous step
//     at instruction N           when N instructions have run since the start (what recording writes)
//     after N ticks              N timer ticks (about 55 ms each) from the previous step
//     at tick N                  when the BIOS tick count reaches N
//     at label NAME              when execution reaches a label of the program's map,
//     at label NAME+N            or N bytes past it (NAME-N before it)
//     when screen shows "TEXT"   as soon as TEXT stands on a row of the screen: at the first
//                                instruction boundary after the write that completes it, whether
//                                through the BIOS, DOS or video memory (inside a REP string
//                                instruction, right after the repetition that completes it, where
//                                an interrupt could come); at once when it is there already
//     after N printed            N more characters have reached the printer's paper
//
// Numbers are decimal, or hexadecimal with a 0x prefix or an h suffix (0x1F, 1Fh).
//
// Actions
//     key K1 K2 ...              presses keys one after the other: key a b c Enter. A key is
//                                a printable character (a A 1 ! / [), or one of
//                                  Space Esc Enter Tab Backspace F1-F12 CapsLock NumLock ScrollLock
//                                  Up Down Left Right Home End PgUp PgDn Ins Del (the keypad's
//                                  cursor keys: what every BIOS understands), Pad0-Pad9 Pad. Pad*
//                                  Pad- Pad+ Pad/ PadEnter, GreyUp GreyDown GreyLeft GreyRight
//                                  GreyHome GreyEnd GreyPgUp GreyPgDn GreyIns GreyDel (the separate
//                                  cursor block), PrtSc, Break,
//                                with Ctrl+ Alt+ Shift+ in front: key Ctrl+C, key Alt+X,
//                                key Shift+Tab, key Ctrl+Alt+Del, key Ctrl+Break. Case does not
//                                matter except for a lone letter (A is Shift+a); Ctrl+C means the
//                                C key, not Ctrl+Shift+C.
//                                Alt+N (N 0-255) types code N on the keypad with Alt held, as a
//                                person types a character the keyboard lacks (Alt+130 is é); Alt
//                                with the number row's keys is Alt+Digit1 ... Alt+Digit0. As on a
//                                real keyboard, Alt with a keypad key (Up, Pad8) types a digit of
//                                such a code; Alt with an arrow is Alt+GreyUp and the like.
//                                The keys "," and "#" are typed with type "," and type "#".
//     type "TEXT"                types the text as a person would: Shift for capitals and symbols,
//                                Enter for \r or \n, Alt with the keypad for characters such as é
//     ctrl-c                     the same as key Ctrl+C
//     ctrl-break, break          the same as key Ctrl+Break
//     raw SS CC                  puts the key word SS CC (scan code, then character, two hex bytes)
//                                into the keyboard buffer as it is: raw 48 00
//     mouse move X Y             moves the mouse to X, Y on the virtual screen (640 x 200 in text
//                                mode, 8 per character cell); the numbers may be negative
//     mouse press B ...          presses buttons, B one of left, right, middle
//     mouse release B ...        releases buttons; "mouse release all" releases every button
//     printer STATE              the printer becomes ready, offline, paper-out, unattached, or
//                                no-port (the parallel port itself gone from the BIOS data area)
//     expect screen contains "TEXT"     the run fails unless the text is on the screen
//     expect row N is "TEXT"            row N (0-24) reads exactly TEXT, trailing blanks ignored
//     expect row N contains "TEXT"      row N holds TEXT somewhere
//     expect cursor ROW COL             the cursor is at ROW (0-24), COL (0-79)
//     expect output contains "TEXT"     the program's standard output so far holds TEXT
//     stop                       ends the run here; no action or step may follow it
//
// The text is UTF-8; a byte-order mark in front of it is skipped.
//
// Strings are in double quotes with the escapes \" \\ \n \r \t and \xHH (the PC character code
// HH). Other characters are written as themselves in UTF-8 and stand for the PC's character that
// looks like them: "│" is B3h, "é" is 82h. Screen rows are counted from 0 at the top, columns from
// 0 at the left.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bios/keys.hpp"
#include "printer/printer_state.hpp"

namespace pc::script {

enum class PollKind { Keyboard, Mouse, Printer, Any };

// When a step happens.
struct Point {
    enum class Kind { Poll, AfterInstructions, AtInstruction, AfterTicks, AtTick, AtLabel, ScreenShows, AfterPrinted };
    Kind kind = Kind::Poll;
    PollKind poll = PollKind::Keyboard;  // for Kind::Poll
    std::uint64_t count = 0;  // instructions, ticks or characters
    std::string label;  // AtLabel
    std::int64_t label_offset = 0;
    std::string text;  // ScreenShows, CP437
    bool operator==(const Point&) const = default;
};

struct Keys {
    std::vector<pc::bios::KeyStroke> keys;
    bool operator==(const Keys&) const = default;
};
struct MouseMove {
    int x = 0;
    int y = 0;
    bool operator==(const MouseMove&) const = default;
};
struct MouseButtons {
    std::uint8_t buttons = 0;  // bit 0 left, 1 right, 2 middle
    bool down = true;
    bool operator==(const MouseButtons&) const = default;
};
struct SetPrinter {
    pc::PrinterState state;
    bool operator==(const SetPrinter&) const = default;
};
struct Expect {
    enum class Kind { ScreenContains, RowIs, RowContains, Cursor, OutputContains } kind;
    int row = 0;
    int column = 0;
    std::string text;  // CP437; for RowIs without trailing blanks
    bool operator==(const Expect&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
using Action = std::variant<Keys, MouseMove, MouseButtons, SetPrinter, Expect, Stop>;

// One line of a scenario. Adjacent key actions of a line are joined into one Keys.
struct Step {
    int line = 0;
    Point point;
    std::vector<Action> actions;
};

struct Script {
    std::vector<Step> steps;
};

// A scenario that does not parse; what() reads "line N: message".
class ScriptError : public std::runtime_error {
public:
    ScriptError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

Script parse(std::string_view text);

// The step that takes `action` at an instruction count (how a recording of a run writes its inputs).
Step step_at(std::uint64_t instruction, Action action);

// One line in the language; parse(format_step(s)) gives s back, line number aside.
// Throws std::invalid_argument for a step the language cannot express (no actions, no buttons).
std::string format_step(const Step& step);
// A point as the language writes it: "when screen shows \"Name?\"", "at label main+3".
std::string format_point(const Point& point);

}  // namespace pc::script
