// What a machine is built from: memory, the DOS version, the mouse driver, the printer port and
// its paper, strictness, the timer's rate, the standard streams, the drives, the environment and
// the clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/model.hpp"
#include "dos/config.hpp"
#include "dos/volume.hpp"
#include "printer/printer_state.hpp"

namespace pc {

enum class MouseSetup {
    TwoButtons,  // a driver for a two-button mouse
    ThreeButtons,  // a driver for a three-button mouse
    AbsentIret,  // no driver; INT 33h leads to DOS's IRET (DOS 3 and later)
    AbsentNull,  // no driver; INT 33h is 0000:0000 (DOS 2)
};

struct MachineConfig {
    unsigned memory_kb = 640;
    DosVersion dos_version{};
    MouseSetup mouse = MouseSetup::TwoButtons;
    bool printer_port = true;  // LPT1 in the BIOS data area
    cpu::Model cpu = cpu::Model::I8086;  // the chip, and the PC around it (an AT for the 80286)
    bool strict = true;  // stop on any instruction form the chip runs differently from a later one
    std::uint64_t instructions_per_tick = 16384;
    StandardStreams streams{};
    bool trace = false;
    std::vector<DriveMount> drives{};  // none: a PC without disks
    std::vector<std::string> environment{};  // NAME=VALUE, added to DOS's COMSPEC and PATH (or replacing them)
    ClockStart clock{};
    std::uint64_t disk_limit = DiskUse::kDefaultLimit;  // what the run may add to its drives
    std::uint64_t paper_limit = kDefaultPaperLimit;  // the characters a ream of the printer's paper takes
};

}  // namespace pc
