// The BIOS rooms on their own: teletype output and windows on the text screen, the keyboard's
// type-ahead buffer with Ctrl-Break, and the printer's status bits.
#include <gtest/gtest.h>

#include "bios/bda.hpp"
#include "bios/keyboard.hpp"
#include "bios/video.hpp"
#include "machine/interface.hpp"
#include "memory/memory.hpp"
#include "printer/printer.hpp"

namespace pc {
namespace {

std::string row(const Video& v, int r) {
    const TextScreen s = v.snapshot();
    std::string text;
    for (int c = 0; c < TextScreen::kColumns; ++c) text += static_cast<char>(s.char_at(r, c));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct Screen : ::testing::Test {
    Memory memory;
    Video video{memory};
    void SetUp() override { video.reset(); }
    void type(std::string_view text) {
        for (const char ch : text) video.teletype(static_cast<std::uint8_t>(ch), 0);
    }
    std::pair<int, int> cursor() const { return {video.cursor_row(0), video.cursor_column(0)}; }
};

TEST_F(Screen, TeletypeFollowsThePcsRules) {
    struct Case {
        const char* name;
        int start_row, start_column;
        std::string text;
        int row, column;
        std::string row_text;  // the start row afterwards
    };
    const Case cases[] = {
        {"a bell rings and does not move", 3, 5, "\a", 3, 5, ""},
        {"backspace moves left, erasing nothing", 3, 0, "ab\b", 3, 1, "ab"},
        {"backspace at column 0 stays there", 3, 0, "\b", 3, 0, ""},
        {"CR to column 0, LF down keeping the column", 3, 0, "abc\ndef", 4, 6, "abc"},
        {"past column 79 the next row begins", 3, 78, "xyz", 4, 1, std::string(78, ' ') + "xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        video.reset();
        video.set_cursor(0, c.start_row, c.start_column);
        type(c.text);
        EXPECT_EQ(cursor(), std::make_pair(c.row, c.column));
        EXPECT_EQ(row(video, c.start_row), c.row_text);
    }
    EXPECT_EQ(video.beeps(), 1u);
}

TEST_F(Screen, ScrollingAtTheBottomTakesTheAttributeUnderTheCursor) {
    // The bottom row's cell at the cursor carries 1Fh; the line that scrolls in gets it.
    memory.write8(video.cell_address(0, 24, 10) + 1, 0x1F);
    video.set_cursor(0, 0, 0);
    type("top");
    video.set_cursor(0, 24, 10);
    type("\n");
    EXPECT_EQ(cursor(), std::make_pair(24, 10));
    EXPECT_EQ(row(video, 0), "") << "everything moved up one row";
    const TextScreen s = video.snapshot();
    EXPECT_EQ(s.attr_at(24, 0), 0x1F);
    EXPECT_EQ(s.attr_at(24, 79), 0x1F);
    EXPECT_EQ(s.attr_at(23, 10), 0x1F) << "the old bottom row moved up with its colours";
}

TEST_F(Screen, WindowsScrollAndBlankWithTheirAttribute) {
    for (int r = 0; r < 5; ++r) {
        video.set_cursor(0, r, 0);
        type(std::string(1, static_cast<char>('A' + r)) + "xxxxxxxxxx");
    }
    cpu::Registers regs;
    regs.ax() = 0x0601;  // scroll rows 1-3, columns 0-4, up one line, blanks in 4Eh
    regs.set_bh(0x4E);
    regs.cx() = 0x0100;
    regs.dx() = 0x0304;
    video.int10(regs);
    EXPECT_EQ(row(video, 0), "Axxxxxxxxxx");
    EXPECT_EQ(row(video, 1), "Cxxxxxxxxxx");
    EXPECT_EQ(row(video, 2), "Dxxxxxxxxxx");
    EXPECT_EQ(row(video, 3), "     xxxxxx");
    EXPECT_EQ(video.snapshot().attr_at(3, 4), 0x4E);
    EXPECT_EQ(video.snapshot().attr_at(3, 5), 0x07) << "outside the window";
    regs.ax() = 0x0600;  // AL = 0 blanks the whole window
    regs.set_bh(0x07);
    regs.cx() = 0x0000;
    regs.dx() = 0x184F;
    video.set_cursor(0, 7, 9);
    video.int10(regs);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(row(video, r), "");
    EXPECT_EQ(cursor(), std::make_pair(7, 9)) << "blanking does not move the cursor";
}

TEST_F(Screen, CellsAndModeReadBack) {
    cpu::Registers regs;
    video.set_cursor(0, 2, 3);
    regs.ax() = 0x0941;  // 'A' three times in 2Fh
    regs.bx() = 0x002F;
    regs.cx() = 3;
    video.int10(regs);
    EXPECT_EQ(row(video, 2), "   AAA");
    EXPECT_EQ(cursor(), std::make_pair(2, 3)) << "09h does not move the cursor";
    regs.ax() = 0x0800;
    regs.bx() = 0;
    video.int10(regs);
    EXPECT_EQ(regs.ax(), 0x2F41);
    regs.ax() = 0x0F00;
    video.int10(regs);
    EXPECT_EQ(regs.al(), 3);
    EXPECT_EQ(regs.ah(), 80);
    EXPECT_EQ(regs.bh(), 0);
    regs.ax() = 0x0300;
    video.int10(regs);
    EXPECT_EQ(regs.dx(), 0x0203);
}

// Teletype output (0Eh) goes to the page shown, whatever BH says, as the PC's BIOS reads the
// active page itself: DOS's console output (BH = 0) follows a program onto another page.
TEST_F(Screen, TeletypeWritesOnThePageShown) {
    cpu::Registers regs;
    regs.ax() = 0x0501;  // show page 1
    video.int10(regs);
    for (const std::uint16_t bx : {std::uint16_t{0x0007}, std::uint16_t{0x0207}}) {
        regs.ax() = 0x0E41;
        regs.bx() = bx;
        video.int10(regs);
    }
    EXPECT_EQ(row(video, 0), "AA") << "page 1";
    EXPECT_EQ(video.cursor_column(1), 2);
    EXPECT_EQ(video.cursor_column(0), 0);
    EXPECT_EQ(video.cursor_column(2), 0);
    EXPECT_EQ(memory.read8(video.cell_address(0, 0, 0)), ' ') << "page 0 untouched";
    EXPECT_EQ(memory.read8(video.cell_address(2, 0, 0)), ' ') << "page 2 untouched";
}

TEST(Keyboard, CtrlBreakEmptiesTheBufferAndLeavesAZeroWordOnce) {
    const auto m_ptr = make_machine(MachineConfig{});
    Machine& m = *m_ptr;
    Keyboard& k = m.keyboard();
    for (const std::uint16_t w : {std::uint16_t{0x1E61}, std::uint16_t{0x3062}}) k.store(w);
    EXPECT_TRUE(k.process_scan(0x1D) == false);  // Ctrl down
    EXPECT_TRUE(k.process_scan(0x46));  // Scroll Lock with Ctrl: Ctrl-Break
    EXPECT_TRUE(k.buffer_empty()) << "typed-ahead keys are gone";
    EXPECT_EQ(m.memory().read8(bda::at(bda::kBreakFlag)) & 0x80, 0x80);
    k.store_break_word();  // after INT 1Bh
    EXPECT_EQ(k.take(), std::optional<std::uint16_t>(0x0000));
    EXPECT_TRUE(k.buffer_empty());
}

TEST(Keyboard, TheBufferHoldsFifteenKeys) {
    const auto m_ptr = make_machine(MachineConfig{});
    Machine& m = *m_ptr;
    Keyboard& k = m.keyboard();
    for (std::uint16_t i = 0; i < 16; ++i) EXPECT_EQ(k.store(static_cast<std::uint16_t>(0x1E61 + i)), i < 15) << i;
    EXPECT_EQ(k.keys_dropped(), 1u);
    for (std::uint16_t i = 0; i < 15; ++i) EXPECT_EQ(k.take(), std::optional<std::uint16_t>(0x1E61 + i));
}

// The buffer's room as the front end feeds it, and the keys the old functions 00h and 01h do
// not report: those an 84-key keyboard lacks (F12 is 8600h, Ctrl+Up 8D00h), passed over; 10h
// and 11h report them.
TEST(Keyboard, OldFunctionsPassOverTheEnhancedKeys) {
    const auto m_ptr = make_machine(MachineConfig{});
    Machine& m = *m_ptr;
    Keyboard& k = m.keyboard();
    EXPECT_EQ(k.room(), 15u);
    for (const std::uint16_t w :
         {std::uint16_t{0x8600}, std::uint16_t{0x8D00}, std::uint16_t{0x3B00}, std::uint16_t{0x8600}})
        k.store(w);
    EXPECT_EQ(k.room(), 11u);
    cpu::Registers r;
    std::uint16_t flags = 0;
    r.ax() = 0x1100;
    k.int16(r, flags);
    EXPECT_EQ(r.ax(), 0x8600) << "11h sees F12";
    r.ax() = 0x0100;
    k.int16(r, flags);
    EXPECT_EQ(r.ax(), 0x3B00) << "01h passes over F12 and Ctrl+Up to F1";
    r.ax() = 0x0000;
    k.int16(r, flags);
    EXPECT_EQ(r.ax(), 0x3B00);
    r.ax() = 0x1000;
    k.int16(r, flags);
    EXPECT_EQ(r.ax(), 0x8600) << "10h takes the F12 after it";
    EXPECT_EQ(k.room(), 15u);
}

// What a front end may hand over without overflowing the buffer: its free words, wrapping
// around, in bounds a program moved.
TEST(Keyboard, RoomIsWhatTheBufferStillTakes) {
    const auto m_ptr = make_machine(MachineConfig{});
    Machine& m = *m_ptr;
    Keyboard& k = m.keyboard();
    EXPECT_EQ(k.room(), 15u);
    for (std::uint16_t i = 0; i < 15; ++i) {
        k.store(0x1E61);
        EXPECT_EQ(k.room(), 14u - i);
    }
    for (int i = 0; i < 10; ++i) k.take();
    for (int i = 0; i < 8; ++i) k.store(0x1E61);  // past the end of the buffer and round
    EXPECT_EQ(k.room(), 2u);
    k.flush();
    // A program that keeps the buffer elsewhere in the BIOS data area, with room for 31 keys.
    m.memory().write16(bda::kSegment, bda::kKeyBufferStart, 0x0100);
    m.memory().write16(bda::kSegment, bda::kKeyBufferEnd, 0x0140);
    m.memory().write16(bda::kSegment, bda::kKeyHead, 0x0100);
    m.memory().write16(bda::kSegment, bda::kKeyTail, 0x0100);
    EXPECT_EQ(k.room(), 31u);
}

TEST(Printer, StatusBitsForEachState) {
    struct Case {
        PrinterState state;
        std::uint8_t status, print;
        bool paper;
    };
    const Case cases[] = {
        {PrinterState::Ready, 0x90, 0x90, true},
        {PrinterState::Offline, 0x08, 0x09, false},  // write fault
        {PrinterState::PaperOut, 0x28, 0x29, false},  // out of paper
        {PrinterState::Unattached, 0x80, 0x01, false},  // times out: not ready
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.state)));
        Printer p;
        p.set_state(c.state);
        EXPECT_EQ(p.status(), c.status);
        EXPECT_EQ(p.print('*'), c.print);
        EXPECT_EQ(p.printed(), c.paper ? 1u : 0u);
    }
}

// The paper is a ream of --paper-limit characters: the one that fills it is printed as any other,
// then the printer is out of paper, as when a real one's paper ends; made ready then, it has a
// new ream. Going off line and on again, or out of paper by hand, leaves the ream as it was.
TEST(Printer, RunsOutOfPaperAtTheEndOfItsReam) {
    Printer p(3);
    EXPECT_EQ(p.print('a'), 0x90);
    p.set_state(PrinterState::PaperOut);  // by hand, before the ream ends
    p.set_state(PrinterState::Ready);
    EXPECT_EQ(p.print('b'), 0x90);
    EXPECT_EQ(p.print('c'), 0x90);  // the last of the ream: printed, and the call succeeds
    EXPECT_EQ(p.state(), PrinterState::PaperOut);
    EXPECT_EQ(p.status(), 0x28);
    EXPECT_EQ(p.print('d'), 0x29);
    EXPECT_EQ(p.printed(), 3u);
    EXPECT_EQ(p.reams_used_up(), 1u);
    p.set_state(PrinterState::Offline);
    p.set_state(PrinterState::Ready);  // a new ream
    for (const char ch : std::string("efg")) EXPECT_EQ(p.print(static_cast<std::uint8_t>(ch)), 0x90);
    EXPECT_EQ(p.print('h'), 0x29);
    EXPECT_EQ(p.printed(), 6u);
    EXPECT_EQ(p.reams_used_up(), 2u);
    // A program driving the port itself meets the same end of the paper.
    p.set_state(PrinterState::Ready);
    for (int i = 0; i < 4; ++i) {
        p.write_port(Printer::kPortBase, 'x');
        p.write_port(Printer::kPortBase + 2, 0x0D);  // strobe
        p.write_port(Printer::kPortBase + 2, 0x0C);
    }
    EXPECT_EQ(p.printed(), 9u);
    EXPECT_EQ(p.read_port(Printer::kPortBase + 1) & 0x20, 0x20);  // paper end
}

}  // namespace
}  // namespace pc
