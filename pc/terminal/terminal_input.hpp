// What a person does at the terminal, turned into what the emulated PC receives: keys as the
// terminal reports them become PC key strokes, the Ctrl-] chords stand for what a terminal has no
// key for (Break, Alt with the keypad, the printer's switches, leaving), and mouse reports in
// character cells become moves and button changes on the mouse driver's virtual screen.
//
// Nothing here talks to the terminal: the curses side hands in what it read, so every mapping
// can be tested from tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bios/keys.hpp"
#include "printer/printer_state.hpp"
#include "terminal/terminal_status.hpp"

namespace pc::frontend {

// A key as curses reports it.
struct TerminalKey {
    enum class Kind : std::uint8_t {
        Char,  // a character: `code` is its Unicode value (control characters included)
        Code,  // a key curses has a number for (KEY_UP, KEY_F(1), ...): `code` is that number
        Named,  // a modified key curses knows only by its terminfo name (kUP5 is Ctrl+Up): `name`
    };
    Kind kind = Kind::Char;
    int code = 0;
    std::string name;
    bool meta = false;  // it came right after ESC, which is how terminals send Alt
};

// The PC key for a terminal key, or nothing when the PC has none (or Ctrl-], which starts a chord
// and is given its own meaning by ChordReader).
std::optional<bios::KeyStroke> pc_key(const TerminalKey& key);

struct SendKey {
    bios::KeyStroke key;
    bool operator==(const SendKey&) const = default;
};
struct ChangePrinter {
    PrinterState state;
    bool operator==(const ChangePrinter&) const = default;
};
struct Leave {
    bool operator==(const Leave&) const = default;
};
struct TogglePaper {
    bool operator==(const TogglePaper&) const = default;
};
struct Suspend {
    bool operator==(const Suspend&) const = default;
};
struct ToggleDebugger {
    bool operator==(const ToggleDebugger&) const = default;
};
// What one key (or the last key of a chord) asks the front end to do.
using Command = std::variant<SendKey, ChangePrinter, Leave, TogglePaper, Suspend, ToggleDebugger>;

// Keys in, commands out. Ctrl-] starts a chord:
//   b  Ctrl-Break            a  Alt+keypad code: digits, then Enter (Esc gives up)
//   r  printer ready         o  printer off line        p  printer out of paper
//   v  show or hide the paper panel                      z  suspend dosrun (as Ctrl-Z does)
//   d  the debugger's view: shows it and stops the PC, or hides it and lets the PC run on
//   q  leave the emulator    ]  a real Ctrl-] (Ctrl-] a second time too)
// Esc gives up a chord; any other key ends it with a notice and is not sent. Ctrl-Z itself is a
// key of the PC (DOS's end-of-file character), so suspending is a chord.
class ChordReader {
public:
    static constexpr int kPrefix = 0x1D;  // Ctrl-]

    std::optional<Command> feed(const TerminalKey& key);

    // Whether Ctrl-] was typed and the chord's key is awaited.
    bool choosing() const { return state_ == State::Prefix; }
    // Every chord with what it does, for the line that shows them while one is chosen.
    static std::vector<StatusItem> choices();
    // The chords in a few words, for the status line between chords.
    static std::vector<StatusItem> summary();
    // An Alt code being typed, for the status line; empty otherwise.
    std::string prompt() const;
    // What went wrong with the last chord, until the next key.
    const std::string& notice() const { return notice_; }

private:
    enum class State : std::uint8_t { Keys, Prefix, AltCode };
    std::optional<Command> after_prefix(const TerminalKey& key);
    std::optional<Command> alt_code_digit(const TerminalKey& key);

    State state_ = State::Keys;
    std::string digits_;
    std::string notice_;
};

// A mouse report: the cell under the pointer (0-based, as curses gives it) and the PC buttons
// (MouseDriver::kLeft, kRight, kMiddle) this report says were pressed or released.
struct MouseReport {
    int column = 0;
    int row = 0;
    std::uint8_t pressed = 0;
    std::uint8_t released = 0;
};

struct MouseMoveTo {
    int x = 0;
    int y = 0;
    bool operator==(const MouseMoveTo&) const = default;
};
struct MouseButtonChange {
    std::uint8_t buttons = 0;
    bool down = false;
    bool operator==(const MouseButtonChange&) const = default;
};
using MouseInput = std::variant<MouseMoveTo, MouseButtonChange>;

// Follows the pointer and the buttons held, and tells only what changed: a move when the pointer
// enters another cell of the PC's 80x25 screen (x = column x 8, y = row x 8, cells beyond the
// screen counting as its edge), then presses of buttons not yet held, then releases of held ones.
class MouseTracker {
public:
    std::vector<MouseInput> update(const MouseReport& report);
    std::uint8_t held() const { return held_; }

private:
    std::optional<MouseMoveTo> at_;
    std::uint8_t held_ = 0;
};

}  // namespace pc::frontend
