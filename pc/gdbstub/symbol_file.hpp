// The program's labels as a symbol file gdb loads: a 32-bit x86 ELF with no contents, one
// section over the 1 MB address space and each label of the NASM map at its linear address
// where the program was loaded.
#pragma once

#include <string>

#include "machine/interface.hpp"

namespace pc::gdbstub {

// Empty when the program has no map.
std::string symbol_file(const Machine& machine);

}  // namespace pc::gdbstub
