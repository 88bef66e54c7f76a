// BIOS video, INT 10h, on an 80x25 colour text screen.
//
// The screen shows the 80x25 text modes (2, 3 and 7). A program that asks for another mode (40
// columns, CGA, EGA or VGA graphics) gets mode 3, which 0Fh then reports, as what the screen
// shows; the first mode asked for that it does not show is kept, for the run to say so.
//
// The screen is video memory (B800:0000, 4 KiB per page) and the cursor is the BIOS data area's
// word per page, as on a PC: a program that writes video memory directly, moves the cursor
// through the BIOS or writes through DOS sees one and the same screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bios/text_screen.hpp"
#include "cpu/cpu.hpp"

namespace pc {

class Memory;

class Video {
public:
    static constexpr std::uint32_t kColourTextBase = 0xB8000;
    static constexpr std::uint32_t kMonoTextBase = 0xB0000;
    static constexpr std::uint16_t kPageBytes = 0x1000;

    explicit Video(Memory& memory) : memory_(memory) {}

    // Mode 3, every page blank in attribute 07h, all cursors at the top left.
    void reset();

    // INT 10h with the caller's registers; results go back into them.
    void int10(cpu::Registers& r);

    // Teletype output of one character on `page` (BEL, BS, CR, LF handled; scrolls at the bottom).
    void teletype(std::uint8_t ch, std::uint8_t page);

    // Blanks (lines = 0) or scrolls the window up (down when `up` is false) on `page`.
    void scroll(bool up, std::uint8_t lines, std::uint8_t attribute, int top, int left, int bottom, int right,
                std::uint8_t page);

    void set_cursor(std::uint8_t page, int row, int column);
    int cursor_row(std::uint8_t page) const;
    int cursor_column(std::uint8_t page) const;
    std::uint8_t active_page() const;
    std::uint8_t mode() const;

    std::uint32_t cell_address(std::uint8_t page, int row, int column) const;

    // The active page as the user sees it.
    TextScreen snapshot() const;

    // The modes asked for with INT 10h 00h that this screen does not show: the first one, and
    // how many times such a mode was asked for (0: never).
    struct Unshown {
        std::uint8_t mode = 0;
        std::uint64_t asks = 0;
    };
    const Unshown& unshown() const { return unshown_; }
    // Whether the screen shows a mode, and what a mode is on an IBM PC ("320x200 graphics, 256
    // colours").
    static bool shown(std::uint8_t mode) { return mode == 2 || mode == 3 || mode == 7; }
    static std::string mode_name(std::uint8_t mode);

    std::uint64_t beeps() const { return beeps_; }
    // INT 10h calls so far, by function (AH).
    std::uint64_t calls(std::uint8_t function) const { return calls_[function]; }

    // CRT controller (3D4h/3D5h) and status (3DAh) ports.
    std::uint8_t read_port(std::uint16_t port);
    void write_port(std::uint16_t port, std::uint8_t value);

    // What changes while the machine runs (the screen itself is in memory), for snapshots.
    template <class A>
    void fields(A& a) {
        a(beeps_)(calls_)(crtc_index_)(crtc_)(status_toggle_)(unshown_.mode)(unshown_.asks);
    }

private:
    void set_mode(std::uint8_t requested);
    void write_chars(std::uint8_t page, std::uint8_t ch, std::uint8_t attr, std::uint16_t count, bool with_attr);
    void write_string(cpu::Registers& r);
    std::uint16_t page_base_offset(std::uint8_t page) const;
    bool cursor_hidden() const;

    Memory& memory_;
    std::uint64_t beeps_ = 0;
    std::array<std::uint64_t, 256> calls_{};
    std::uint8_t crtc_index_ = 0;
    std::uint8_t crtc_[32]{};
    std::uint8_t status_toggle_ = 0;
    Unshown unshown_;
};

}  // namespace pc
