// The shell of COMSPEC: COMMAND.COM, an 8086 program of our own (command.asm and the files it
// includes): internal commands, batch files, pipes and redirection, through DOS's own functions.
#pragma once

#include <cstdint>
#include <span>

namespace pc::shell {

std::span<const std::uint8_t> command_com();

}  // namespace pc::shell
