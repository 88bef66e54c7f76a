// The program segment prefix: the 256 bytes DOS puts in front of every program, read and written
// by name where they lie in guest memory. The PSP holds the program's own table of handles: each
// a byte, the index of the system file table's entry it leads to, FFh for none.
#pragma once

#include <cstdint>
#include <optional>

#include "memory/memory.hpp"

namespace pc::dos {

class Psp {
public:
    static constexpr std::uint16_t kSize = 0x100;
    static constexpr std::uint16_t kHandles = 20;  // handles in the PSP's own table
    static constexpr std::uint8_t kNoFile = 0xFF;
    // Where the two FCBs the shell parses from the command line lie, and the command tail.
    static constexpr std::uint16_t kFcb1 = 0x5C;
    static constexpr std::uint16_t kFcb2 = 0x6C;
    static constexpr std::uint16_t kTail = 0x80;  // count, text, CR; also the first DTA

    Psp(Memory& memory, std::uint16_t segment) : memory_(memory), segment_(segment) {}
    std::uint16_t segment() const { return segment_; }

    // All 256 bytes zero.
    void clear() {
        for (std::uint16_t i = 0; i < kSize; ++i) memory_.write8(segment_, i, 0);
    }
    // 00h INT 20h; 05h the CP/M-style far call into DOS; 50h INT 21h and RETF.
    void set_entries(std::uint16_t call_offset, std::uint16_t call_segment) {
        memory_.write8(segment_, 0x00, 0xCD);
        memory_.write8(segment_, 0x01, 0x20);
        memory_.write8(segment_, 0x05, 0x9A);
        memory_.write16(segment_, 0x06, call_offset);
        memory_.write16(segment_, 0x08, call_segment);
        memory_.write8(segment_, 0x50, 0xCD);
        memory_.write8(segment_, 0x51, 0x21);
        memory_.write8(segment_, 0x52, 0xCB);
    }
    // 02h: the paragraph past the program's memory block.
    std::uint16_t block_end() const { return word(0x02); }
    void set_block_end(std::uint16_t segment) { set_word(0x02, segment); }
    // 0Ah-15h: vectors 22h (termination), 23h (Ctrl-C) and 24h (critical error) as the program
    // had them from its parent; DOS puts them back when it ends.
    std::uint16_t saved_vector_offset(unsigned i) const { return word(static_cast<std::uint16_t>(0x0A + i * 4)); }
    std::uint16_t saved_vector_segment(unsigned i) const { return word(static_cast<std::uint16_t>(0x0C + i * 4)); }
    void set_saved_vector(unsigned i, std::uint16_t segment, std::uint16_t offset) {
        set_word(static_cast<std::uint16_t>(0x0A + i * 4), offset);
        set_word(static_cast<std::uint16_t>(0x0C + i * 4), segment);
    }
    // 16h: the parent's PSP.
    std::uint16_t parent() const { return word(0x16); }
    void set_parent(std::uint16_t psp) { set_word(0x16, psp); }
    // 18h: the table of handles.
    std::uint8_t handle(std::uint16_t h) const { return memory_.read8(segment_, static_cast<std::uint16_t>(0x18 + h)); }
    void set_handle(std::uint16_t h, std::uint8_t index) {
        memory_.write8(segment_, static_cast<std::uint16_t>(0x18 + h), index);
    }
    // The lowest handle that is not open.
    std::optional<std::uint16_t> free_handle() const {
        for (std::uint16_t h = 0; h < kHandles; ++h)
            if (handle(h) == kNoFile) return h;
        return std::nullopt;
    }
    // 2Ch: the environment's segment.
    std::uint16_t environment() const { return word(0x2C); }
    void set_environment(std::uint16_t segment) { set_word(0x2C, segment); }
    // 2Eh/30h: SS:SP at the program's last INT 21h. While a child runs, the parent's registers
    // lie there, pushed under its frame of the EXEC call.
    std::uint16_t saved_sp() const { return word(0x2E); }
    std::uint16_t saved_ss() const { return word(0x30); }
    void set_saved_stack(std::uint16_t ss, std::uint16_t sp) {
        set_word(0x2E, sp);
        set_word(0x30, ss);
    }
    // 32h: how many handles the table has; 34h: where it is (this PSP's own, 18h).
    void set_handle_table() {
        set_word(0x32, kHandles);
        set_word(0x34, 0x18);
        set_word(0x36, segment_);
    }
    // 40h: the DOS version the program is told.
    void set_version(std::uint8_t major, std::uint8_t minor) {
        memory_.write8(segment_, 0x40, major);
        memory_.write8(segment_, 0x41, minor);
    }
    // An FCB's name and extension blank (the drive byte as it is).
    void blank_fcb_name(std::uint16_t fcb) {
        for (std::uint16_t i = 1; i <= 11; ++i) memory_.write8(segment_, static_cast<std::uint16_t>(fcb + i), ' ');
    }

private:
    std::uint16_t word(std::uint16_t at) const { return memory_.read16(segment_, at); }
    void set_word(std::uint16_t at, std::uint16_t v) { memory_.write16(segment_, at, v); }

    Memory& memory_;
    std::uint16_t segment_;
};

}  // namespace pc::dos
