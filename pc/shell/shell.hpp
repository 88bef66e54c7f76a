// The shell of COMSPEC: COMMAND.COM, a small 8086 program of our own (command.asm) that runs
// `/C PROGRAM ARGS` with <, > and >> redirection, through DOS's own functions.
#pragma once

#include <cstdint>
#include <span>

namespace pc::shell {

std::span<const std::uint8_t> command_com();

}  // namespace pc::shell
