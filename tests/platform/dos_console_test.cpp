// DOS's console functions and where each looks for Ctrl-C, as MS-DOS 3.3-5.0 does: the status
// and read functions always, output every 64th character, direct I/O never, and a typed ^C is
// seen through a redirected standard input too.
#include <gtest/gtest.h>

#include "bios/bda.hpp"
#include "memory/memory.hpp"
#include "support/harness.hpp"

namespace pc {
namespace {

struct BreakCase {
    const char* name;
    const char* tail;  // function, times
    bool stdin_file;
    int breaks;
    const char* console;
};

TEST(DosConsole, EachFunctionLooksForCtrlCWhereDosDoes) {
    const BreakCase cases[] = {
        {"01h reads with echo", "0101", false, 1, "^C\r\na"},
        {"02h looks only every 64th character", "0201", false, 0, "x"},
        {"02h, the 64th character", "0240", false, 1, nullptr},
        {"06h never looks", "0601", false, 0, "x"},
        {"07h never looks", "0701", false, 0, ""},
        {"08h reads without echo", "0801", false, 1, "^C\r\n"},
        {"09h looks every 64th character", "0901", false, 0, "x"},
        {"09h, the 64th character", "0940", false, 1, nullptr},
        {"0Bh, the status call", "0B01", false, 1, "^C\r\n"},
        {"0Ch flushes the ^C away before it runs 0Bh", "0C01", false, 0, ""},
        {"40h on the console, the 64th character", "4040", false, 1, nullptr},
        {"40h, one character", "4001", false, 0, "x"},
        {"0Bh with standard input from a file still sees the typed ^C", "0B01", true, 1, "^C\r\n"},
        {"08h with standard input from a file still sees the typed ^C", "0801", true, 1, "^C\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Setup s;
        s.tail = c.tail;
        if (c.stdin_file) {
            s.config.streams.input = StandardStreams::Input::Bytes;
            s.config.streams.input_bytes = {'z'};
        }
        const auto run = test::run_image(test::read_bytes(std::filesystem::path(DOS_FIXTURE_DIR) / "CTRLC.COM"), s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), c.breaks);
        if (c.console) {
            EXPECT_EQ(run.console(), c.console);
        }
    }
}

// Lines read as DOS reads them (tests/fixtures/lines.asm): function 0Ah edits in DOS's buffer
// with the previous line as its template; a read of CON through a handle takes a line from the
// keyboard and gives it out in as many pieces as the reads ask for, the line before its
// template, even with standard input redirected; a redirected file's line feeds are no part of
// a 0Ah line (DOSBox stores them at the start of the next line; MS-DOS's editor takes a line
// feed for a move to the next row of the screen, as it does the Ctrl-J typed).
TEST(DosConsole, ReadsLinesAsDosDoes) {
    struct Case {
        const char* name;
        const char* tail;
        std::string script;
        std::string input;  // standard input's file, if any
        std::string console;
    };
    const std::string typed =
        "type \"hello\"\nkey Enter\nkey F1 F1 X F3 Enter\n"
        "type \"ab\"\nkey Esc\ntype \"xyz\"\nkey Enter\nkey F3 Left Enter\n";
    const Case cases[] = {
        {"typed", "", typed, "",
         "hello\r[05:hello]\r\nheXlo\r[05:heXlo]\r\nab\\\r\nxyz\r\n<78><79><7A><0D><0A>\r\nxyz\b "
         "\b\r\n{04:xy^M^J}\r\n"},
        {"a redirected file", "", "", "one\r\ntwo\r\nthree\r\nfour\r\n",
         "one\r[03:one]\r\ntwo\r[03:two]\r\n<0A>\r\n{0D:three^M^Jfour^M^J}\r\n"},  // the LF of "one" dropped
        {"CON by name, standard input redirected", "c", typed, "one\r\ntwo\r\n",
         "one\r[03:one]\r\ntwo\r[03:two]\r\nhello\r\n<68><65><6C><6C><6F><0D><0A>\r\nheXlo\r\n{07:heXlo^M^J}\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Setup s;
        s.tail = c.tail;
        s.script = c.script;
        if (!c.input.empty()) {
            s.config.streams.input = StandardStreams::Input::Bytes;
            s.config.streams.input_bytes.assign(c.input.begin(), c.input.end());
        }
        const auto run = test::run_fixture("LINES.COM", s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.console(), c.console);
    }
    // In raw mode a read of CON takes the keys as they come, without echo or editing, and waits
    // for as many as it asks for.
    test::Setup s;
    s.tail = "r";
    s.script = "type \"x\"\nkey Enter\ntype \"y\"\nkey Enter\ntype \"a\"\nkey Esc Ctrl+J\ntype \"cd\"\n";
    const auto run = test::run_fixture("LINES.COM", s);
    EXPECT_EQ(run.outcome.verdict, Outcome::Verdict::Starved) << test::describe(run.outcome);
    EXPECT_EQ(run.console(), "x\r[01:x]\r\ny\r[01:y]\r\n<61><1B><0A>\r\n");
}

// A redirected file read a character at a time (tests/fixtures/readch.asm), as MS-DOS 2-5's
// IOFUNC reads a file for the console functions: every byte as it is, the LF after a CR too (only
// the line input of 0Ah and cooked reads of CON drop it); 01h echoes each to standard output;
// 0Bh says a character waits until the file's end; 0Ch's flush leaves a file alone; at the end
// 06h answers ZF = 1, and 01h, 07h and 08h ask again for ever, as DOS does (its status call
// says a file at its end is not ready): the run ends starved. (DOSBox: no echo for 01h, 0Bh
// says a character waits past the end, where each call gives the last byte again, and 0Ch never
// comes back.)
TEST(DosConsole, ReadsARedirectedFileACharacterAtATime) {
    struct Case {
        const char* tail;
        const char* output;
        bool starves;
    };
    const Case cases[] = {
        {"01", "h<68> <20>1<31>\r<0D>\n<0A>q<71>\r<0D>\n<0A>", false},
        {"06", "<68><20><31><0D><0A><71><0D><0A>", false},
        {"07", "<68><20><31><0D><0A><71><0D><0A>", false},
        {"08", "<68><20><31><0D><0A><71><0D><0A>", false},
        {"0C", "<68><20><31><0D><0A><71><0D><0A>", false},
        {"06 e", "<68><20><31><0D><0A><71><0D><0A><00 z>", false},
        {"01 e", "h<68> <20>1<31>\r<0D>\n<0A>q<71>\r<0D>\n<0A>", true},
        {"07 e", "<68><20><31><0D><0A><71><0D><0A>", true},
        {"08 e", "<68><20><31><0D><0A><71><0D><0A>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        test::Setup s;
        s.tail = c.tail;
        s.config.streams.input = StandardStreams::Input::Bytes;
        const std::string input = "h 1\r\nq\r\n";
        s.config.streams.input_bytes.assign(input.begin(), input.end());
        const auto run = test::run_fixture("READCH.COM", s);
        if (c.starves) {
            EXPECT_EQ(run.outcome.verdict, Outcome::Verdict::Starved) << test::describe(run.outcome);
        } else {
            ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        }
        EXPECT_EQ(run.standard_output(), c.output);
    }
}

TEST(DosConsole, StartsAsADos5PcDoes) {
    const auto m_ptr = make_machine(MachineConfig{});
    Machine& m = *m_ptr;
    const Memory& mem = m.memory();
    // Unused DOS vectors lead to an IRET inside DOS; the mouse's to the driver. (Vectors 30h
    // and 31h hold the far jump of the CP/M-style entry instead.)
    for (const unsigned n : {0x28u, 0x2Au, 0x2Bu, 0x2Cu, 0x2Du, 0x2Eu, 0x2Fu, 0x32u, 0x3Fu}) {
        const std::uint32_t at = linear(mem.peek16(n * 4u + 2), mem.peek16(n * 4u));
        EXPECT_EQ(mem.read8(at), 0xCF) << std::hex << n;
        EXPECT_LT(at, 0xA0000u) << "inside DOS, not the ROM";
    }
    EXPECT_EQ(mem.read8(bda::at(bda::kVideoMode)), 3);
    EXPECT_EQ(mem.peek16(bda::at(bda::kColumns)), 80);
    EXPECT_EQ(mem.peek16(bda::at(bda::kMemorySizeKb)), 640);
    EXPECT_EQ(mem.peek16(bda::at(bda::kEquipment)) & 0x30, 0x20) << "80x25 colour";
    EXPECT_EQ(mem.peek16(bda::at(bda::kLptPorts)), 0x378);
    EXPECT_EQ(mem.peek16(bda::at(bda::kCursorPos)), 0) << "cursor at the top left";
    EXPECT_EQ(mem.peek16(bda::at(bda::kKeyHead)), mem.peek16(bda::at(bda::kKeyTail))) << "no keys typed";

    MachineConfig dos2;
    dos2.dos_version = {2, 11};
    dos2.mouse = MouseSetup::AbsentNull;
    const auto old_ptr = make_machine(dos2);
    Machine& old = *old_ptr;
    EXPECT_EQ(old.memory().peek16(0x33 * 4) | old.memory().peek16(0x33 * 4 + 2), 0) << "DOS 2 leaves 30h-3Fh empty";
}

// IOCTL 4406h, input status, of the standard handles as the shell redirected them: a redirected
// input file says whether a byte is left; the file output goes to is always at its end.
TEST(DosConsole, InputStatusOfRedirectedHandles) {
    struct Case {
        const char* name;
        std::uint8_t handle;
        StandardStreams streams;
        int status;
    };
    StandardStreams to_file;
    to_file.output = StandardStreams::Output::Capture;
    StandardStreams from_file;
    from_file.input = StandardStreams::Input::Bytes;
    from_file.input_bytes = {'x'};
    StandardStreams from_empty_file;
    from_empty_file.input = StandardStreams::Input::Bytes;
    for (const Case& c : {Case{"output to a file", 1, to_file, 0x00}, Case{"input from a file", 0, from_file, 0xFF},
                          Case{"input from an empty file", 0, from_empty_file, 0x00}}) {
        SCOPED_TRACE(c.name);
        test::Setup s;
        s.config.streams = c.streams;
        // mov ax, 4406h; mov bx, handle; int 21h; mov ah, 4Ch; int 21h: AL as the exit code.
        const auto run = test::run_image(
            std::vector<std::uint8_t>{0xB8, 0x06, 0x44, 0xBB, c.handle, 0x00, 0xCD, 0x21, 0xB4, 0x4C, 0xCD, 0x21}, s);
        ASSERT_TRUE(run.exited()) << test::describe(run.outcome);
        EXPECT_EQ(run.exit_code(), c.status);
    }
}

}  // namespace
}  // namespace pc
