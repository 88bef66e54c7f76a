// The keyboard as a PC has it: the controller that hands scan codes to the CPU one at a time
// through port 60h and IRQ 1, and the BIOS side behind INT 09h and INT 16h that keeps the shift
// state and the type-ahead buffer in the BIOS data area.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "bios/keys.hpp"
#include "chipset/pic.hpp"
#include "cpu/cpu.hpp"

namespace pc {

class Memory;

class Keyboard {
public:
    static constexpr std::uint16_t kDataPort = 0x60;
    static constexpr int kIrq = 1;

    Keyboard(Memory& memory, Pic& pic) : memory_(memory), pic_(pic) {}

    // Empty buffer and shift state in the BIOS data area.
    void reset();

    // --- the keyboard and its controller
    // Queues what the keyboard sends; the first byte raises IRQ 1 unless one is being handled.
    void send(std::span<const bios::ScanByte> bytes);
    void press(const bios::KeyStroke& key);
    std::uint8_t read_data_port() const { return current_ ? current_->byte : last_byte_; }
    // The keyboard interrupt was acknowledged: the next queued byte, if any, arrives.
    void interrupt_acknowledged();
    bool scan_pending() const { return current_.has_value() || !queue_.empty(); }
    // Key strokes whose last byte has not come through the interrupt yet.
    std::size_t keys_on_the_way() const;

    // --- INT 09h, the BIOS side
    // Handles the byte just read from port 60h. Returns true on Ctrl-Break, after emptying the
    // buffer and setting the break flag; the ROM then issues INT 1Bh and calls store_break_word.
    bool process_scan(std::uint8_t scan);
    void store_break_word();

    // --- the type-ahead buffer
    std::optional<std::uint16_t> peek() const;
    std::optional<std::uint16_t> take();
    bool store(std::uint16_t word);  // false when full (the key is dropped, as the BIOS beeps)
    void flush();
    bool buffer_empty() const { return !peek().has_value(); }
    // Keys the buffer can still take (15 when it is empty).
    std::size_t room() const;
    // Keys in the buffer, not yet read.
    std::size_t buffered() const;

    // --- INT 16h. Returns false when a read must wait for a key (nothing buffered).
    // `flags` is the caller's FLAGS image, where ZF is reported.
    bool int16(cpu::Registers& r, std::uint16_t& flags);

    std::uint64_t keys_dropped() const { return dropped_; }

    template <class A>
    void fields(A& a) {
        a(queue_)(current_)(last_byte_)(dropped_);
    }

private:
    // A word of the BIOS data area (segment 40h).
    std::uint16_t read_word(std::uint16_t offset) const;
    void write_word(std::uint16_t offset, std::uint16_t v);
    std::uint16_t advance(std::uint16_t pointer) const;
    void deliver_next();

    Memory& memory_;
    Pic& pic_;
    std::deque<bios::ScanByte> queue_;
    std::optional<bios::ScanByte> current_;
    std::uint8_t last_byte_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace pc
