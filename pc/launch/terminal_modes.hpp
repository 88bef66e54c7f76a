// The terminal modes the terminal front end turns on, in one place, with the sequences that turn
// each off again. Whoever gives the terminal back - the front end at the end of a run, on a
// suspend, or a handler of a fatal signal - writes `kModesOff` or `kFullScreenOff` (constants:
// writing one with write(2) is async-signal-safe) and restores the saved termios; then no mode
// dosrun set is left on, whichever of them was on at the time.
//
// These are the xterm private modes every terminal in use understands (xterm, VTE, tmux,
// screen, rxvt, kitty, the Linux console for those it has). They are written as they are rather
// than taken from the terminal's description because descriptions often lack them: tmux's and
// screen's have no SGR mouse, so a program that follows them gets reports it cannot read.
#pragma once

#include <string_view>

namespace pc::frontend::terminal_modes {

// Mouse reporting: presses and releases (1000), motion with a button held (1002), any motion
// (1003). Then the encodings: urxvt's decimal one (1015) for terminals that have it but not
// SGR, and SGR (1006), which the terminals that have both take because it comes last.
inline constexpr std::string_view kMouseOn = "\033[?1000h\033[?1002h\033[?1003h\033[?1015h\033[?1006h";
inline constexpr std::string_view kMouseOff = "\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l";

// The alternate screen with the normal screen's cursor saved (1049), the cursor shown (25),
// the cursor and keypad keys in their normal mode (1 and DECKPNM), attributes reset.
inline constexpr std::string_view kScreenOff = "\033[?1049l";
inline constexpr std::string_view kCursorOn = "\033[?25h";
inline constexpr std::string_view kKeysNormal = "\033[?1l\033>";
inline constexpr std::string_view kAttributesOff = "\033[m";

// Everything off, for a handler that cannot know which modes are on: `kModesOff` at any time,
// `kFullScreenOff` while the alternate screen is in use (leaving it restores the cursor saved
// on entering, which outside it would move the cursor).
inline constexpr std::string_view kModesOff =
    "\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l"
    "\033[m\033[?1l\033>\033[?25h";
inline constexpr std::string_view kFullScreenOff =
    "\033[?1006l\033[?1015l\033[?1003l\033[?1002l\033[?1000l"
    "\033[m\033[?1l\033>\033[?25h\033[?1049l";

}  // namespace pc::frontend::terminal_modes
