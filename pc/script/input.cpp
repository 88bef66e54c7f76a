#include "script/input.hpp"

#include "machine/interface.hpp"

namespace pc::script {

bool apply_input(Machine& machine, const Action& action) {
    if (const auto* keys = std::get_if<Keys>(&action)) {
        for (const auto& k : keys->keys) machine.press_key(k);
    } else if (const auto* move = std::get_if<MouseMove>(&action)) {
        machine.mouse_move(move->x, move->y);
    } else if (const auto* buttons = std::get_if<MouseButtons>(&action)) {
        machine.mouse_buttons(buttons->buttons, buttons->down);
    } else if (const auto* printer = std::get_if<SetPrinter>(&action)) {
        machine.set_printer_state(printer->state);
    } else {
        return false;
    }
    return true;
}

}  // namespace pc::script
