#include "bios/keyboard.hpp"

#include "bios/bda.hpp"
#include "bios/keymap.hpp"
#include "cpu/cpu.hpp"
#include "memory/memory.hpp"

namespace pc {

std::uint16_t Keyboard::read_word(std::uint16_t offset) const { return memory_.read16(0x40, offset); }
void Keyboard::write_word(std::uint16_t offset, std::uint16_t v) { memory_.write16(0x40, offset, v); }

void Keyboard::reset() {
    write_word(bda::kKeyBufferStart, bda::kKeyBuffer);
    write_word(bda::kKeyBufferEnd, bda::kKeyBuffer + 32);
    write_word(bda::kKeyHead, bda::kKeyBuffer);
    write_word(bda::kKeyTail, bda::kKeyBuffer);
    memory_.write8(bda::at(bda::kShiftFlags), 0);
    memory_.write8(bda::at(bda::kShiftFlags2), 0);
    memory_.write8(bda::at(bda::kAltNumber), 0);
    memory_.write8(bda::at(bda::kKeyboardStatus), 0x10);  // a 101-key keyboard is attached
    memory_.write8(bda::at(bda::kBreakFlag), 0);
}

void Keyboard::send(std::span<const bios::ScanByte> bytes) {
    for (const auto& b : bytes) queue_.push_back(b);
    if (!current_) deliver_next();
}

void Keyboard::press(const bios::KeyStroke& key) {
    const auto bytes = bios::scan_sequence(key);
    send(bytes);
}

std::size_t Keyboard::keys_on_the_way() const {
    std::size_t n = current_ && current_->ends_key ? 1 : 0;
    for (const auto& b : queue_) n += b.ends_key ? 1 : 0;
    return n;
}

void Keyboard::deliver_next() {
    if (queue_.empty()) return;
    current_ = queue_.front();
    queue_.pop_front();
    last_byte_ = current_->byte;
    pic_.raise(kIrq);
}

void Keyboard::interrupt_acknowledged() {
    current_.reset();
    deliver_next();
}

std::uint16_t Keyboard::advance(std::uint16_t pointer) const {
    pointer = static_cast<std::uint16_t>(pointer + 2);
    if (pointer >= read_word(bda::kKeyBufferEnd)) pointer = read_word(bda::kKeyBufferStart);
    return pointer;
}

std::optional<std::uint16_t> Keyboard::peek() const {
    const std::uint16_t head = read_word(bda::kKeyHead);
    if (head == read_word(bda::kKeyTail)) return std::nullopt;
    return read_word(head);
}

std::optional<std::uint16_t> Keyboard::take() {
    const std::uint16_t head = read_word(bda::kKeyHead);
    if (head == read_word(bda::kKeyTail)) return std::nullopt;
    const std::uint16_t word = read_word(head);
    write_word(bda::kKeyHead, advance(head));
    return word;
}

bool Keyboard::store(std::uint16_t word) {
    const std::uint16_t tail = read_word(bda::kKeyTail);
    const std::uint16_t next = advance(tail);
    if (next == read_word(bda::kKeyHead)) {  // full: 15 keys are the most it holds
        ++dropped_;
        return false;
    }
    write_word(tail, word);
    write_word(bda::kKeyTail, next);
    return true;
}

std::size_t Keyboard::room() const {
    // From the tail round to the head. The pointers are the guest's to move: ones that never
    // meet are walked no further than the largest buffer, and leave room for one, as the
    // BIOS's store finds there always is.
    const std::uint16_t head = read_word(bda::kKeyHead);
    std::uint16_t at = read_word(bda::kKeyTail);
    for (std::size_t free = 0; free < 0x8000; ++free) {
        at = advance(at);
        if (at == head) return free;
    }
    return 1;
}

std::size_t Keyboard::buffered() const {
    // From the head round to the tail, walked no further than the largest buffer.
    const std::uint16_t tail = read_word(bda::kKeyTail);
    std::uint16_t at = read_word(bda::kKeyHead);
    for (std::size_t n = 0; n < 0x8000; ++n) {
        if (at == tail) return n;
        at = advance(at);
    }
    return 0;
}

void Keyboard::flush() { write_word(bda::kKeyHead, read_word(bda::kKeyTail)); }

bool Keyboard::process_scan(std::uint8_t scan) {
    if (current_ && current_->raw_word) {  // a scripted key word, stored as it is
        store(*current_->raw_word);
        return false;
    }
    bios::KeyboardState state{memory_.read8(bda::at(bda::kShiftFlags)), memory_.read8(bda::at(bda::kShiftFlags2)),
                              memory_.read8(bda::at(bda::kAltNumber)), memory_.read8(bda::at(bda::kKeyboardStatus))};
    const bios::ScanOutcome outcome = bios::process_scan(scan, state);
    memory_.write8(bda::at(bda::kShiftFlags), state.shift_flags);
    memory_.write8(bda::at(bda::kShiftFlags2), state.shift_flags2);
    memory_.write8(bda::at(bda::kAltNumber), state.alt_number);
    memory_.write8(bda::at(bda::kKeyboardStatus), state.status_0496);
    if (outcome.ctrl_break) {
        // As an IBM BIOS: empty the buffer, mark the break; INT 1Bh comes next from the ROM.
        const std::uint16_t start = read_word(bda::kKeyBufferStart);
        write_word(bda::kKeyHead, start);
        write_word(bda::kKeyTail, start);
        memory_.write8(bda::at(bda::kBreakFlag), 0x80);
        return true;
    }
    if (outcome.key) store(*outcome.key);
    return false;
}

void Keyboard::store_break_word() { store(0x0000); }

bool Keyboard::int16(cpu::Registers& r, std::uint16_t& flags) {
    const std::uint8_t function = r.ah();
    // The non-extended functions report the keys as an 84-key keyboard has them: the keypad's
    // Enter and slash as the main keys, the other grey keys with ASCII 00h.
    auto classic = [](std::uint16_t w) -> std::uint16_t {
        if (w == 0xE00D || w == 0xE00A) return static_cast<std::uint16_t>(0x1C00 | (w & 0xFF));
        if (w == 0xE02F) return 0x352F;
        if ((w & 0xFF) == 0xE0 && (w >> 8) != 0) return static_cast<std::uint16_t>(w & 0xFF00);
        return w;
    };
    // ... and have no keys the 84-key keyboard lacks: F11, F12 and the combinations with scan
    // codes above 84h (Ctrl+Up is 8D00h) are taken out of the buffer and passed over.
    if (function == 0x00 || function == 0x01) {
        while (const auto w = peek()) {
            if ((*w >> 8) <= 0x84) break;
            take();
        }
    }
    switch (function) {
        case 0x00:
        case 0x10: {
            const auto w = take();
            if (!w) return false;
            r.ax() = function == 0x00 ? classic(*w) : *w;
            return true;
        }
        case 0x01:
        case 0x11: {
            const auto w = peek();
            if (w) {
                r.ax() = function == 0x01 ? classic(*w) : *w;
                flags = static_cast<std::uint16_t>(flags & ~cpu::ZF);
            } else {
                flags = static_cast<std::uint16_t>(flags | cpu::ZF);
            }
            return true;
        }
        case 0x02: r.set_al(memory_.read8(bda::at(bda::kShiftFlags))); return true;
        case 0x12:
            r.set_al(memory_.read8(bda::at(bda::kShiftFlags)));
            r.set_ah(memory_.read8(bda::at(bda::kShiftFlags2)));
            return true;
        case 0x05: r.set_al(store(r.cx()) ? 0 : 1); return true;
        default: return true;
    }
}

}  // namespace pc
