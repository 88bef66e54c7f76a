#include "mouse/mouse.hpp"

#include <algorithm>

#include "memory/memory.hpp"

namespace pc {

MouseDriver::MouseDriver(Memory& memory, Video& video, int buttons)
    : memory_(memory), video_(video), button_count_(buttons) {}

bool MouseDriver::is_poll(std::uint16_t function) const {
    return function == 0x0003 || function == 0x0005 || function == 0x0006 || function == 0x000B;
}

std::uint16_t MouseDriver::reported_x() const {
    // In text modes the driver counts in whole cells of 8x8 virtual pixels.
    return static_cast<std::uint16_t>(x_ >= 0 ? x_ & ~7 : x_);
}
std::uint16_t MouseDriver::reported_y() const { return static_cast<std::uint16_t>(y_ >= 0 ? y_ & ~7 : y_); }

void MouseDriver::reset() {
    erase();
    show_counter_ = -1;
    min_x_ = 0;
    max_x_ = 639;
    min_y_ = 0;
    max_y_ = 199;
    x_ = 320;
    y_ = 100;
    screen_mask_ = 0x77FF;
    cursor_mask_ = 0x7700;
    presses_ = {};
    releases_ = {};
    mickeys_x_ = mickeys_y_ = 0;
}

void MouseDriver::int33(cpu::Registers& r) {
    if (is_poll(r.ax())) change_unseen_ = false;
    switch (r.ax()) {
        case 0x0000:
        case 0x0021:
            reset();
            r.ax() = 0xFFFF;
            r.bx() = static_cast<std::uint16_t>(button_count_);
            break;
        case 0x0001:
            if (show_counter_ < 0 && ++show_counter_ == 0) draw();
            break;
        case 0x0002:
            if (show_counter_ == 0) erase();
            --show_counter_;
            break;
        case 0x0003:
            r.bx() = buttons_;
            r.cx() = reported_x();
            r.dx() = reported_y();
            break;
        case 0x0004:
            x_ = static_cast<std::int16_t>(r.cx());
            y_ = static_cast<std::int16_t>(r.dx());
            clip();
            redraw();
            break;
        case 0x0005:
        case 0x0006: {
            const std::uint16_t b = std::min<std::uint16_t>(r.bx(), 2);
            const bool press = r.ax() == 0x0005;
            r.ax() = buttons_;
            r.bx() = press ? presses_[b] : releases_[b];
            r.cx() = press ? press_x_[b] : release_x_[b];
            r.dx() = press ? press_y_[b] : release_y_[b];
            (press ? presses_ : releases_)[b] = 0;
            break;
        }
        case 0x0007:
            min_x_ = static_cast<std::int16_t>(std::min(r.cx(), r.dx()));
            max_x_ = static_cast<std::int16_t>(std::max(r.cx(), r.dx()));
            clip();
            redraw();
            break;
        case 0x0008:
            min_y_ = static_cast<std::int16_t>(std::min(r.cx(), r.dx()));
            max_y_ = static_cast<std::int16_t>(std::max(r.cx(), r.dx()));
            clip();
            redraw();
            break;
        case 0x000A:
            if (r.bx() == 0) {
                screen_mask_ = r.cx();
                cursor_mask_ = r.dx();
                redraw();
            }
            break;
        case 0x000B:
            r.cx() = static_cast<std::uint16_t>(mickeys_x_);
            r.dx() = static_cast<std::uint16_t>(mickeys_y_);
            mickeys_x_ = mickeys_y_ = 0;
            break;
        case 0x0024:
            r.bx() = 0x0626;  // driver version 6.26
            r.cx() = 0x0204;  // serial mouse on IRQ 4
            break;
        default: break;  // functions not modelled leave the registers as they were
    }
}

void MouseDriver::clip() {
    x_ = std::clamp(x_, min_x_, std::max(min_x_, max_x_));
    y_ = std::clamp(y_, min_y_, std::max(min_y_, max_y_));
}

void MouseDriver::move_to(int x, int y) {
    change_unseen_ = true;
    mickeys_x_ += (x - x_);
    mickeys_y_ += (y - y_) * 2;
    x_ = x;
    y_ = y;
    clip();
    redraw();
}

void MouseDriver::set_position_unclipped(int x, int y) {
    change_unseen_ = true;
    x_ = x;
    y_ = y;
    redraw();
}

void MouseDriver::set_buttons(std::uint8_t mask, bool down) {
    change_unseen_ = true;
    const int usable = button_count_ >= 3 ? 3 : 2;
    for (int b = 0; b < usable; ++b) {
        const auto bit = static_cast<std::uint8_t>(1u << b);
        if (!(mask & bit)) continue;
        const bool was = (buttons_ & bit) != 0;
        if (down && !was) {
            buttons_ |= bit;
            ++presses_[static_cast<std::size_t>(b)];
            press_x_[static_cast<std::size_t>(b)] = reported_x();
            press_y_[static_cast<std::size_t>(b)] = reported_y();
        } else if (!down && was) {
            buttons_ &= static_cast<std::uint8_t>(~bit);
            ++releases_[static_cast<std::size_t>(b)];
            release_x_[static_cast<std::size_t>(b)] = reported_x();
            release_y_[static_cast<std::size_t>(b)] = reported_y();
        }
    }
}

void MouseDriver::draw() {
    const int column = x_ / 8;
    const int row = y_ / 8;
    if (x_ < 0 || y_ < 0 || column >= TextScreen::kColumns || row >= TextScreen::kRows) return;
    const std::uint32_t a = video_.cell_address(video_.active_page(), row, column);
    const auto saved = static_cast<std::uint16_t>(memory_.read8(a) | (memory_.read8(a + 1) << 8));
    const auto shown = static_cast<std::uint16_t>((saved & screen_mask_) ^ cursor_mask_);
    memory_.write8(a, static_cast<std::uint8_t>(shown));
    memory_.write8(a + 1, static_cast<std::uint8_t>(shown >> 8));
    drawn_ = Drawn{a, saved, shown};
}

void MouseDriver::erase() {
    if (!drawn_) return;
    const auto a = drawn_->address;
    // Put back each byte of the cell that still shows the pointer: a program that wrote the cell
    // since keeps what it wrote, and a character written through the BIOS teletype, which keeps
    // the cell's attribute, does not keep the pointer's colours.
    for (std::uint32_t i = 0; i < 2; ++i) {
        const auto shown = static_cast<std::uint8_t>(drawn_->shown >> (8 * i));
        if (memory_.read8(a + i) == shown) memory_.write8(a + i, static_cast<std::uint8_t>(drawn_->saved >> (8 * i)));
    }
    drawn_.reset();
}

void MouseDriver::redraw() {
    if (show_counter_ != 0) return;
    erase();
    draw();
}

}  // namespace pc
