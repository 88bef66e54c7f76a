// The terminal dosrun runs in, as one object: while it lives the terminal is in raw mode (no
// echo, no signals from Ctrl-C, Ctrl-Z or Ctrl-\, every key read at once) with curses ready to
// decode keys and mouse reports; when it goes, at a normal end, on an exception or after a signal,
// the terminal is as it was before.
//
// It starts in line mode: the normal screen, written to as any command writes to it. The full
// screen (the alternate screen, drawn through curses, with mouse reporting) is entered once and
// left at the end, after which the normal screen is back with the cursor where line mode left it.
#pragma once

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "frontend/signals.hpp"
#include "frontend/terminal_input.hpp"
#include "frontend/terminal_text.hpp"

namespace pc::frontend {

class TerminalDevice {
public:
    struct Resized {
        bool operator==(const Resized&) const = default;
    };
    using Input = std::variant<TerminalKey, MouseReport, Resized>;

    // Throws std::runtime_error when standard input is not a terminal or curses cannot use it.
    TerminalDevice();
    ~TerminalDevice();
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    // Bytes straight to the terminal (line mode, and the normal screen at the end).
    void write(std::string_view bytes);

    void enter_full_screen();
    void leave_full_screen();
    bool full_screen() const { return full_screen_; }

    // Sleeps until input arrives, a signal comes or the time is up; true unless the time ran out.
    bool wait_for_input(std::chrono::milliseconds timeout) const;
    // The next key, mouse report or size change already there, without waiting.
    std::optional<Input> read();

    const TerminalColours& colours() const { return colours_; }
    // The bytes that move the cursor up `rows` lines to the start of that line and clear the
    // screen from there down; empty when the terminal cannot.
    std::string erase_lines_above(int rows) const;

    int signal_received() const { return signals_.received(); }

private:
    std::optional<Input> next();

    SignalWatch signals_;
    struct State;
    std::unique_ptr<State> state_;
    bool full_screen_ = false;
    bool mouse_ = false;
    std::optional<Input> pending_;
    TerminalColours colours_;
};

}  // namespace pc::frontend
