// The settings a program asks DOS for. Function 38h: the United States' conventions, the one
// country DOS has without COUNTRY.SYS, in DOS 3's 34 bytes (DOS 2's shorter form for a DOS 2);
// another country is error 2. Functions 2Eh and 54h: VERIFY, set and read back. The functions of
// DOS's first versions that answer in AL: CP/M's null functions, the drive parameter blocks a host
// directory does not have, the switch character.
#include <gtest/gtest.h>

#include <vector>

#include "dos/dos.hpp"
#include "rom/layout.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

// mov ax, 38xxh; mov dx, 0200h; int 21h; sbb cl, cl; mov [0300h], cl; mov [0301h], bx;
// mov ah, 4Ch; int 21h: the buffer at 0200h, CF at 0300h, BX at 0301h, AL the exit code.
std::vector<std::uint8_t> asking(std::uint8_t country) {
    return {0xB8, country, 0x38, 0xBA, 0x00, 0x02, 0xCD, 0x21, 0x18, 0xC9, 0x88,
            0x0E, 0x00,    0x03, 0x89, 0x1E, 0x01, 0x03, 0xB4, 0x4C, 0xCD, 0x21};
}

TEST(DosSettings, GivesTheUnitedStatesConventions) {
    const test::Run run = test::run_image(asking(0));
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.exit_code(), 1) << "AX: the country code";
    const Memory& m = run.machine->memory();
    const std::uint16_t psp = run.machine->dos().program_psp();
    EXPECT_EQ(m.read8(psp, 0x300), 0) << "CF clear";
    EXPECT_EQ(m.read16(psp, 0x301), 1) << "BX: the country code";
    auto text = [&](std::uint16_t at) {
        std::string s;
        for (std::uint8_t ch; (ch = m.read8(psp, static_cast<std::uint16_t>(0x200 + at))) != 0; ++at)
            s += static_cast<char>(ch);
        return s;
    };
    EXPECT_EQ(m.read16(psp, 0x200), 0) << "month day year";
    EXPECT_EQ(text(0x02), "$");
    EXPECT_EQ(text(0x07), ",");
    EXPECT_EQ(text(0x09), ".");
    EXPECT_EQ(text(0x0B), "-");
    EXPECT_EQ(text(0x0D), ":");
    EXPECT_EQ(m.read8(psp, 0x210), 2) << "two digits of cents";
    EXPECT_EQ(m.read8(psp, 0x211), 0) << "12-hour clock";
    EXPECT_EQ(text(0x16), ",");
    const std::uint16_t map_offset = m.read16(psp, 0x212), map_segment = m.read16(psp, 0x214);
    EXPECT_EQ(map_segment, rom::kSegment) << "the case map is the ROM's (NLS.COM calls it)";
    EXPECT_EQ(map_offset, rom::offset(rom::Entry::CaseMap));

    const test::Run other = test::run_image(asking(0x31));  // 49: Germany
    ASSERT_TRUE(other.exited());
    EXPECT_EQ(other.exit_code(), 2) << "invalid country";
    EXPECT_EQ(other.machine->memory().read8(other.machine->dos().program_psp(), 0x300), 0xFF) << "CF set";

    test::Setup dos2;
    dos2.config.dos_version = {2, 11};
    const test::Run old = test::run_image(asking(0), dos2);
    const std::uint16_t old_psp = old.machine->dos().program_psp();
    EXPECT_EQ(old.machine->memory().read8(old_psp, 0x202), '$');
    EXPECT_EQ(old.machine->memory().read8(old_psp, 0x204), ',') << "DOS 2's layout";
}

// mov ax, 2E0xh; int 21h; mov ah, 54h; int 21h; mov ah, 4Ch; int 21h: VERIFY as the exit code.
TEST(DosSettings, KeepsVerify) {
    for (const std::uint8_t on : {std::uint8_t{1}, std::uint8_t{0}}) {
        const test::Run run = test::run_image(
            std::vector<std::uint8_t>{0xB8, on, 0x2E, 0xCD, 0x21, 0xB4, 0x54, 0xCD, 0x21, 0xB4, 0x4C, 0xCD, 0x21});
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), on);
    }
}

// A call DOS cannot answer says so (AL = FFh) and leaves DS:BX alone: CHKDSK takes AL = 00h from
// 32h for a parameter block at DS:BX and walks whatever is there. This PC has no drives, so
// there is no parameter block to give (the drives' are in LISTS, the C corpus).
TEST(DosSettings, AnswersTheFirstVersionsCallsInAl) {
    const test::Run run = test::run_fixture("ALCALLS.COM");
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.standard_output(),
              "AH=18 AL=00 -> AL=00 DL=00 DS:BX kept\r\n"
              "AH=1D AL=00 -> AL=00 DL=00 DS:BX kept\r\n"
              "AH=1E AL=00 -> AL=00 DL=00 DS:BX kept\r\n"
              "AH=20 AL=00 -> AL=00 DL=00 DS:BX kept\r\n"
              "AH=1F AL=00 -> AL=FF DL=00 DS:BX kept\r\n"
              "AH=32 AL=00 -> AL=FF DL=00 DS:BX kept\r\n"
              "AH=32 AL=00 -> AL=FF DL=03 DS:BX kept\r\n"
              "AH=32 AL=00 -> AL=FF DL=1A DS:BX kept\r\n"
              "AH=37 AL=00 -> AL=00 DL=2F DS:BX kept\r\n"
              "AH=37 AL=01 -> AL=01 DL=2D DS:BX kept\r\n"  // ignored, as MS-DOS 5 does
              "AH=37 AL=00 -> AL=00 DL=2F DS:BX kept\r\n"
              "AH=37 AL=02 -> AL=02 DL=FF DS:BX kept\r\n"  // devices are found without a DEV directory
              "AH=37 AL=03 -> AL=03 DL=00 DS:BX kept\r\n"
              "AH=37 AL=04 -> AL=FF DL=00 DS:BX kept\r\n");
}

}  // namespace
}  // namespace pc
