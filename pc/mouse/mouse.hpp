// The mouse driver behind INT 33h, for the text screen: position and buttons on the 640x200
// virtual screen of an 80x25 text mode, the show counter, ranges, and the software text pointer
// drawn into video memory by its AND and XOR masks. The driver writes no cell but the one under
// the pointer, and puts that cell back when the pointer moves or is hidden.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bios/video.hpp"
#include "cpu/cpu.hpp"

namespace pc {

class Memory;

class MouseDriver {
public:
    static constexpr std::uint8_t kLeft = 1;
    static constexpr std::uint8_t kRight = 2;
    static constexpr std::uint8_t kMiddle = 4;

    MouseDriver(Memory& memory, Video& video, int buttons);

    // INT 33h with the caller's registers. Returns true when the call asked for the mouse's
    // state (a poll), so the machine can deliver pending mouse events at that point.
    bool is_poll(std::uint16_t function) const;
    void int33(cpu::Registers& r);

    // The hardware side: the user moves the mouse (clipped to the driver's range) or presses
    // and releases buttons.
    void move_to(int x, int y);
    void set_buttons(std::uint8_t mask, bool down);
    // Puts the driver's position anywhere, even outside its range (for tests of programs).
    void set_position_unclipped(int x, int y);
    // A move or a button change has happened that no poll of the program has reported yet.
    bool change_unseen() const { return change_unseen_; }

    int x() const { return x_; }
    int y() const { return y_; }
    std::uint8_t buttons() const { return buttons_; }
    bool pointer_visible() const { return drawn_.has_value(); }
    int button_count() const { return button_count_; }

private:
    struct Drawn {
        std::uint32_t address = 0;
        std::uint16_t saved = 0;  // the cell as it was
        std::uint16_t shown = 0;  // the cell as the pointer made it

        template <class A>
        void fields(A& a) {
            a(address)(saved)(shown);
        }
    };

public:
    template <class A>
    void fields(A& a) {
        a(button_count_)(x_)(
            y_)(buttons_)(show_counter_)(min_x_)(max_x_)(min_y_)(max_y_)(screen_mask_)(cursor_mask_)(drawn_)(presses_)(releases_)(press_x_)(press_y_)(release_x_)(release_y_)(mickeys_x_)(mickeys_y_)(change_unseen_);
    }

private:
    void reset();
    void draw();
    void erase();
    void redraw();
    void clip();
    std::uint16_t reported_x() const;
    std::uint16_t reported_y() const;

    Memory& memory_;
    Video& video_;
    int button_count_;
    int x_ = 320;
    int y_ = 100;
    std::uint8_t buttons_ = 0;
    int show_counter_ = -1;
    int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 199;
    std::uint16_t screen_mask_ = 0x77FF;
    std::uint16_t cursor_mask_ = 0x7700;
    std::optional<Drawn> drawn_;
    std::array<std::uint16_t, 3> presses_{}, releases_{};
    std::array<std::uint16_t, 3> press_x_{}, press_y_{}, release_x_{}, release_y_{};
    int mickeys_x_ = 0, mickeys_y_ = 0;
    bool change_unseen_ = false;
};

}  // namespace pc
