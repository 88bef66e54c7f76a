// Who hears of guest memory's writes and reads over chosen ranges (Memory::add_write_listener,
// add_read_listener): what a class that listens needs, without the memory itself.
#pragma once

#include <cstdint>

namespace pc {

// Told of writes inside a range it listens to, after the bytes are stored: guest stores, and the
// moves and fills of devices and the BIOS.
class WriteListener {
public:
    virtual void written(std::uint32_t address, std::uint32_t count) = 0;

protected:
    ~WriteListener() = default;
};

// Told of reads inside a range it listens to (a debugger's read watch): the CPU's data reads,
// stack pops, interrupt frames and vectors, and what the host reads on the guest's behalf
// (DOS reading a buffer). Instruction fetches are not reads here.
class ReadListener {
public:
    virtual void read(std::uint32_t address, std::uint32_t count) = 0;

protected:
    ~ReadListener() = default;
};

}  // namespace pc
