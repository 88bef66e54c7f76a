// Guest writes take a fast path except on pages where the ROM, the write watch or a listener
// applies; these tests hold the three to their exact addresses, whatever page they fall in.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "memory/memory.hpp"

namespace {

using pc::Memory;

TEST(Memory, RomDropsGuestWritesFromItsFirstByteOnly) {
    Memory m;
    m.protect_from(0xF0080);  // not on a page boundary
    m.write8(0xF007F, 0x11);
    m.write8(0xF0080, 0x22);
    m.write8(0xFFFFF, 0x33);
    m.write16(0xF000, 0x007F, 0x4455);  // the high byte falls in the ROM
    EXPECT_EQ(m.read8(0xF007F), 0x55);
    EXPECT_EQ(m.read8(0xF0080), 0);
    EXPECT_EQ(m.read8(0xFFFFF), 0);
    m.poke8(0xF0080, 0x66);  // the host still loads it
    EXPECT_EQ(m.read8(0xF0080), 0x66);
    m.protect_from(0x100000);  // nothing protected any more
    m.write8(0xF0080, 0x77);
    EXPECT_EQ(m.read8(0xF0080), 0x77);
}

// The lowest write inside the watched range, through a stack that grows down across pages, and
// up again.
TEST(Memory, WatchKeepsTheLowestWriteInsideItsRange) {
    Memory m;
    m.watch_writes(0x20010, 0x400);  // [20010h, 20410h)
    EXPECT_EQ(m.lowest_write(), Memory::kNoWrite);
    m.write8(0x20410, 1);  // just above the range
    m.write8(0x2000F, 1);  // just below it
    EXPECT_EQ(m.lowest_write(), Memory::kNoWrite);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> writes_and_lowest = {
        {0x2040F, 0x2040F}, {0x20300, 0x20300}, {0x20380, 0x20300}, {0x201FF, 0x201FF}, {0x20400, 0x201FF},
        {0x20100, 0x20100}, {0x20011, 0x20011}, {0x20300, 0x20011}, {0x20010, 0x20010},
    };
    for (const auto& [address, lowest] : writes_and_lowest) {
        m.write8(address, 0xAA);
        EXPECT_EQ(m.read8(address), 0xAA);
        EXPECT_EQ(m.lowest_write(), lowest) << std::hex << address;
    }
    m.watch_writes(0x20010, 0x400);  // a new watch forgets the old one
    m.write8(0x20300, 1);
    EXPECT_EQ(m.lowest_write(), 0x20300u);
    m.fill(0x20200, 0x20, 0);  // devices' bulk writes count too
    EXPECT_EQ(m.lowest_write(), 0x20200u);
    m.stop_watching();
    m.write8(0x20010, 1);
    EXPECT_EQ(m.lowest_write(), 0x20200u);
}

class Recorder final : public pc::WriteListener {
public:
    void written(std::uint32_t address, std::uint32_t count) override { heard.emplace_back(address, count); }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;
};

TEST(Memory, ListenersHearWritesInsideTheirRangesOnly) {
    Memory m;
    Recorder r;
    m.add_write_listener(0xB8010, 0x20, r);
    m.add_write_listener(0x00449, 1, r);
    m.write8(0xB800F, 1);
    m.write8(0xB8010, 2);
    m.write8(0xB802F, 3);
    m.write8(0xB8030, 4);
    m.write8(0x00448, 5);
    m.write8(0x00449, 6);
    m.move(0xB8000, 0xB9000, 0x18);  // reaches 8 bytes into the range
    using Heard = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(r.heard, (Heard{{0xB8010, 1}, {0xB802F, 1}, {0x00449, 1}, {0xB8010, 8}}));
    m.remove_write_listener(r);
    m.write8(0xB8010, 7);
    EXPECT_EQ(r.heard.size(), 4u);
    EXPECT_EQ(m.read8(0xB8010), 7);
}

}  // namespace
