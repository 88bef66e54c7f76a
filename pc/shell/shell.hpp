// The shell of COMSPEC: COMMAND.COM, an 8086 program of our own (command.asm and the files it
// includes): internal commands, batch files, pipes and redirection, through DOS's own functions.
// It ends as DOS's shell does (exit code 0 under DOS 2, the last program's under DOS 3 and
// later); its own switch /R, which dosrun passes to run a batch file, has it end with ERRORLEVEL
// (1 after a command not found).
#pragma once

#include <cstdint>
#include <span>

namespace pc::shell {

std::span<const std::uint8_t> command_com();

}  // namespace pc::shell
