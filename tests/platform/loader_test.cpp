// Loading executables as DOS's EXEC does: malformed files refused with a reason, relocations,
// the PSP, and the registers a program starts with.
#include <gtest/gtest.h>

#include <functional>

#include "dos/dos.hpp"
#include "loader/program_image.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

// A well-formed MZ file: 32-byte header, 64 bytes of image, one relocation at image offset 1.
struct Mz {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(32 + 64, 0x90);
    Mz() {
        set(0x00, 0x5A4D);  // "MZ"
        set(0x02, 96);  // bytes in the last page
        set(0x04, 1);  // pages
        set(0x06, 1);  // relocations
        set(0x08, 2);  // header paragraphs
        set(0x0A, 4);  // minalloc
        set(0x0C, 0xFFFF);  // maxalloc
        set(0x0E, 4);  // SS: beyond the 64-byte image
        set(0x10, 0x40);  // SP
        set(0x14, 0);  // IP
        set(0x16, 0);  // CS
        set(0x18, 0x1C);  // relocation table
        set(0x1C, 1);  // relocation: offset 1
        set(0x1E, 0);  //             segment 0
        bytes[32] = 0xB8;  // mov ax, 0003h (relocated to load segment + 3)
        set(33, 0x0003);
    }
    void set(std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
};

struct Malformed {
    const char* name;
    std::function<void(Mz&)> damage;
    const char* message;
};

TEST(Loader, RefusesMalformedFilesWithTheirReason) {
    const Malformed cases[] = {
        {"header cut short", [](Mz& m) { m.bytes.resize(20); }, "truncated MZ header: 20 bytes"},
        {"no pages", [](Mz& m) { m.set(0x04, 0); }, "gives the file no pages"},
        {"header smaller than itself", [](Mz& m) { m.set(0x08, 1); }, "smaller than the header itself"},
        {"header larger than file", [](Mz& m) { m.set(0x08, 40); }, "larger than the file it describes"},
        {"file truncated", [](Mz& m) { m.set(0x04, 3); },
         "truncated file: the MZ header says 1120 bytes, the file has 96"},
        {"relocations past the end", [](Mz& m) { m.set(0x06, 40); },
         "relocation table (40 entries at offset 28) runs past"},
        {"relocation outside image", [](Mz& m) { m.set(0x1E, 0x40); },
         "bad relocation 0: 0040:0001 points outside the image"},
        {"entry outside image", [](Mz& m) { m.set(0x14, 0x200); }, "entry point 0000:0200 lies outside the image"},
        {"stack outside memory", [](Mz& m) { m.set(0x0C, 0x80), m.set(0x0E, 0x100); },
         "the stack 0100:0040 lies outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mz m;
        c.damage(m);
        try {
            (void)parse_program(m.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const LoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// What DOS loads although a careful header would not say it so: the last page's byte count is
// not used (the pages are loaded, a file that ends inside its last page included, the rest
// zeros), and a program linked without a stack segment starts at SS:SP = 0000:0000, the top of
// the 64 KB above its load segment, which DOS gives it when the header asks for the most.
TEST(Loader, LoadsWhatDosLoadsOfAnOddHeader) {
    struct Case {
        const char* name;
        std::function<void(Mz&)> change;
    };
    const Case cases[] = {
        {"last-page count over 511", [](Mz& m) { m.set(0x02, 600); }},
        {"the file ends inside its last page", [](Mz& m) { m.set(0x02, 200); }},
        {"no stack segment", [](Mz& m) { m.set(0x0A, 0), m.set(0x0E, 0), m.set(0x10, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mz m;
        c.change(m);
        const ProgramImage image = parse_program(m.bytes);
        EXPECT_EQ(image.image.size(), 512u - 32u) << "the page less the header";
        const auto machine_ptr = make_machine(MachineConfig{});
        Machine& machine = *machine_ptr;
        machine.load("ODD.EXE", m.bytes);
        const std::uint16_t load = machine.dos().program_load_segment();
        EXPECT_EQ(machine.memory().read16(load, 1), load + 3) << "relocated as before";
        EXPECT_EQ(machine.memory().read8(load, 96), 0) << "what the file lacks is zeros";
    }
    Mz m;
    m.set(0x0A, 0), m.set(0x0E, 0), m.set(0x10, 0);
    const auto machine_ptr = make_machine(MachineConfig{});
    Machine& machine = *machine_ptr;
    machine.load("NOSTACK.EXE", m.bytes);
    EXPECT_EQ(machine.cpu().regs().ss(), machine.dos().program_load_segment());
    EXPECT_EQ(machine.cpu().regs().sp(), 0);
}

TEST(Loader, RefusesComFilesDosCannotLoad) {
    EXPECT_THROW((void)parse_program(std::vector<std::uint8_t>{}), LoadError);
    EXPECT_THROW((void)parse_program(std::vector<std::uint8_t>(0xFF00, 0x90)), LoadError);
    EXPECT_NO_THROW((void)parse_program(std::vector<std::uint8_t>(0xFEFF, 0x90)));
}

TEST(Loader, RefusesAProgramBiggerThanMemory) {
    Mz m;
    m.set(0x0A, 0x9000);  // asks for 576 KB beyond the image
    m.set(0x0E, 0x8FF0);
    MachineConfig config;
    config.memory_kb = 256;
    const auto machine_ptr = make_machine(config);
    Machine& machine = *machine_ptr;
    try {
        machine.load("BIG.EXE", m.bytes);
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("Program too big to fit in memory"), std::string::npos) << e.what();
    }
}

TEST(Loader, RelocatesAndStartsTheProgramAsDosDoes) {
    Mz m;
    const auto machine_ptr = make_machine(MachineConfig{});
    Machine& machine = *machine_ptr;
    machine.load("TEST.EXE", m.bytes, "one two");
    const auto& r = machine.cpu().regs();
    const std::uint16_t psp = machine.dos().program_psp();
    const std::uint16_t load = machine.dos().program_load_segment();
    EXPECT_EQ(load, psp + 0x10);
    EXPECT_EQ(machine.memory().read16(load, 1), load + 3) << "the relocated word";
    EXPECT_EQ(r.cs(), load);
    EXPECT_EQ(r.ip, 0);
    EXPECT_EQ(r.ss(), load + 4) << "a stack segment beyond the file image";
    EXPECT_EQ(r.sp(), 0x40);
    EXPECT_EQ(r.ds(), psp);
    EXPECT_EQ(r.es(), psp);
    EXPECT_EQ(r.ax(), 0);
    EXPECT_TRUE(r.flag(cpu::IF));

    const Memory& mem = machine.memory();
    EXPECT_EQ(mem.read16(psp, 0), 0x20CD) << "INT 20h at PSP:0000";
    // Vectors 22h-24h as they were when the PSP was made: the shell's.
    for (std::uint16_t i = 0; i < 6; ++i)
        EXPECT_EQ(mem.read16(psp, static_cast<std::uint16_t>(0x0A + 2 * i)),
                  mem.read16(0, static_cast<std::uint16_t>(0x88 + 2 * i)));
    const std::uint16_t parent = mem.read16(psp, 0x16);
    EXPECT_NE(parent, psp);
    EXPECT_EQ(mem.read16(parent, 0), 0x20CD) << "the parent is a PSP too";
    for (std::uint16_t h = 0; h < 5; ++h) EXPECT_NE(mem.read8(psp, static_cast<std::uint16_t>(0x18 + h)), 0xFF) << h;
    for (std::uint16_t h = 5; h < 20; ++h) EXPECT_EQ(mem.read8(psp, static_cast<std::uint16_t>(0x18 + h)), 0xFF) << h;
    std::string tail;
    for (std::uint16_t i = 0; i < mem.read8(psp, 0x80); ++i)
        tail += static_cast<char>(mem.read8(psp, static_cast<std::uint16_t>(0x81 + i)));
    EXPECT_EQ(tail, " one two");
    EXPECT_EQ(mem.read8(psp, static_cast<std::uint16_t>(0x81 + tail.size())), 0x0D);
    EXPECT_EQ(mem.read16(psp, 0x02), 0xA000) << "the whole of memory, as maxalloc FFFFh asks";
}

// A header that asks for no memory beyond the image, neither at least nor at most, loads high:
// the program gets the whole largest block, its image at the block's top.
TEST(Loader, AProgramThatAsksForNoExtraMemoryLoadsHigh) {
    Mz m;
    m.set(0x0A, 0), m.set(0x0C, 0), m.set(0x0E, 0);
    const auto machine_ptr = make_machine(MachineConfig{});
    Machine& machine = *machine_ptr;
    machine.load("HIGH.EXE", m.bytes);
    const std::uint16_t psp = machine.dos().program_psp();
    const std::uint16_t load = machine.dos().program_load_segment();
    EXPECT_EQ(machine.memory().read16(psp, 0x02), 0xA000) << "the whole of memory";
    EXPECT_EQ(load, 0xA000 - (512 - 32) / 16) << "the image (its page less the header) against the top";
    EXPECT_EQ(machine.memory().read16(load, 1), load + 3) << "relocated where it lies";
    EXPECT_EQ(machine.cpu().regs().cs(), load);
}

// The first two arguments in the PSP's FCBs as the shell parses them, AL and AH saying whether
// their drives are there (none is, on this PC without disks).
TEST(Loader, TheFirstTwoArgumentsAreInTheFcbs) {
    struct Case {
        const char* tail;
        const char* fcb1;  // drive byte as a digit, then the 11 characters of the name
        const char* fcb2;
        std::uint16_t ax;
    };
    const Case cases[] = {
        {"", "0           ", "0           ", 0x0000},
        {"foo.txt c:bar.c", "0FOO     TXT", "3BAR     C  ", 0xFF00},
        {"*.c /x", "0????????C  ", "0           ", 0x0000},
        {"q:x b:", "AX          ", "2           ", 0xFFFF},  // drive Q: 17
        {"c:\\dir\\x.y", "3           ", "0           ", 0x00FF},  // the name stops at the backslash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        Mz m;
        const auto machine_ptr = make_machine(MachineConfig{});
        Machine& machine = *machine_ptr;
        machine.load("ARGS.EXE", m.bytes, c.tail);
        const std::uint16_t psp = machine.dos().program_psp();
        auto fcb = [&](std::uint16_t at) {
            std::string s(1, static_cast<char>('0' + machine.memory().read8(psp, at)));
            for (std::uint16_t i = 1; i <= 11; ++i)
                s += static_cast<char>(machine.memory().read8(psp, static_cast<std::uint16_t>(at + i)));
            return s;
        };
        EXPECT_EQ(fcb(0x5C), c.fcb1);
        EXPECT_EQ(fcb(0x6C), c.fcb2);
        EXPECT_EQ(machine.cpu().regs().ax(), c.ax);
    }
}

TEST(Loader, ComProgramGetsPspSegmentsAndAReturnToInt20) {
    const test::Run run = test::run_image(test::read_bytes(std::filesystem::path(DOS_FIXTURE_DIR) / "HELLO.COM"));
    ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.console(), "hi from a COM file\r\n");
}

// The far call at PSP:0005 (CALL 5, the function in CL) reaches DOS as CP/M programs and DOS 1's
// expect: through 0000:00C0, every register but AX kept, a function past 24h answered AL = 0,
// and function 00h ends the program. Its offset is what a CP/M program reads as the bytes of its
// segment: the 64 KiB less a paragraph, FFF0h, under DOS 2; from DOS 3 on less the 256 bytes DOS
// keeps for a COM program's stack, FEF0h.
TEST(Loader, CallFiveInThePspReachesDos) {
    struct Case {
        DosVersion version;
        std::uint16_t size;
    };
    for (const Case c : {Case{{2, 11}, 0xFFF0}, Case{{3, 30}, 0xFEF0}, Case{{5, 0}, 0xFEF0}}) {
        SCOPED_TRACE(c.version.major);
        test::Setup s;
        s.config.dos_version = c.version;
        const test::Run run = test::run_fixture("CALLFIVE.COM", s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), 0);
        EXPECT_EQ(run.console(), "! same\r\n by 09h same\r\n same\r\n0\r\n");
        const Memory& m = run.machine->memory();
        const std::uint16_t psp = run.machine->dos().program_psp();
        EXPECT_EQ(m.read8(psp, 5), 0x9A);
        EXPECT_EQ(m.read16(psp, 6), c.size) << "what CP/M programs read as the size of their segment";
        EXPECT_EQ(m.read16(psp, 8) * 16u + m.read16(psp, 6) - 0x100000u, 0xC0u);
        EXPECT_EQ(m.read8(0, 0xC0), 0xEA) << "a far jump over vectors 30h and 31h";
    }
}

}  // namespace
}  // namespace pc
