// An input action of the scenario language (keys, the mouse moved or its buttons, the printer's
// state) given to a machine as its hardware gets it: the one place that does, for a scenario's
// steps, what a person typed at the terminal or in the web page, and a run given again.
#pragma once

#include "script/script.hpp"

namespace pc {
class Machine;
}  // namespace pc

namespace pc::script {

// Gives `action` to the machine now when it is an input, and says whether it was (an
// expectation or a stop is not).
bool apply_input(Machine& machine, const Action& action);

}  // namespace pc::script
