// The BIOS keyboard interrupt's translation of scan codes into key words, as an AT-class BIOS does
// it for a 101-key keyboard sending scan code set 1. It is a pure function over the BIOS data area
// bytes that hold the keyboard state, so the device model only copies them in and out.
#pragma once

#include <cstdint>
#include <optional>

namespace pc::bios {

// The keyboard bytes of the BIOS data area, as INT 09h keeps them.
struct KeyboardState {
    // 0040:0017  bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt (held, either side);
    //            bit 4 Scroll Lock, 5 Num Lock, 6 Caps Lock, 7 Insert (toggled on)
    std::uint8_t shift_flags = 0;
    // 0040:0018  held: bit 0 left Ctrl, 1 left Alt, 2 SysReq, 4 Scroll Lock, 5 Num Lock, 6 Caps Lock,
    //            7 Ins; bit 3 pause in progress
    std::uint8_t shift_flags2 = 0;
    // 0040:0019  the Alt+keypad number being built, mod 256
    std::uint8_t alt_number = 0;
    // 0040:0096  bit 0 last byte was E1h, 1 last byte was E0h, 2 right Ctrl held, 3 right Alt held,
    //            4 a 101-key keyboard is present (the machine sets it at reset)
    std::uint8_t status_0496 = 0;
};

// What one byte from the keyboard asks of the BIOS.
struct ScanOutcome {
    std::optional<std::uint16_t> key;  // word to store in the type-ahead buffer (scan<<8 | ASCII)
    // Ctrl+Scroll Lock or E0 46h: the caller empties the buffer, sets 0040:0071 bit 7, issues
    // INT 1Bh, then stores 0000h.
    bool ctrl_break = false;
    bool print_screen = false;  // Shift+keypad * or E0 37h without Ctrl: the caller issues INT 05h
    bool ctrl_alt_del = false;  // Ctrl+Alt+Del (either Del key): the caller restarts the machine
    bool pause = false;  // Ctrl+Num Lock or E1 1D 45h: the machine holds until the next key
};

// Handles one byte from the keyboard: a make code, a break code (bit 7 set) or an E0h/E1h prefix.
//
// Words are the enhanced BIOS's: grey cursor keys have low byte E0h (grey Up 48E0h), keypad Enter
// and / have high byte E0h (E00Dh, E02Fh), and keys the 84-key keyboard lacks have their own words
// (F11 8500h, Alt+Esc 0100h, Ctrl+Up 8D00h). A classic INT 16h read must filter them itself.
//
// Alt with a keypad digit (keypad 0-9 without E0h) builds a number in `alt_number` instead of a key;
// releasing Alt stores 00xxh when the number is not 0. Toggle keys change state on the first make
// only, so typematic repeats neither toggle twice nor store twice. While the pause bit is set, the
// next make of a key other than Shift, Ctrl or Alt ends the pause and is otherwise ignored.
ScanOutcome process_scan(std::uint8_t scan, KeyboardState& state);

}  // namespace pc::bios
