#include "session/screen_text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pc::TextScreen;

TextScreen blank_screen(std::uint8_t attribute = 0x07) {
    TextScreen screen;
    screen.chars.fill(0x20);
    screen.attrs.fill(attribute);
    return screen;
}

void put(TextScreen& screen, int row, int column, const std::string& text, std::uint8_t attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t cell = static_cast<std::size_t>(row * TextScreen::kColumns + column) + i;
        screen.chars[cell] = static_cast<std::uint8_t>(text[i]);
        screen.attrs[cell] = attribute;
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where format_screen puts things: header, blank, 25 rows, blank, "attributes", 25 rows, blank, legend.
constexpr std::size_t kFirstTextLine = 2;
constexpr std::size_t kAttributesHeading = kFirstTextLine + 26;
constexpr std::size_t kFirstAttributeLine = kAttributesHeading + 1;
constexpr std::size_t kFirstLegendLine = kFirstAttributeLine + 26;

std::size_t code_points(const std::string& utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

TEST(Snapshot, HeaderNamesModePageCursorAndVisibility) {
    struct Case {
        int row, column;
        bool visible;
        std::uint8_t mode, page;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, true, 3, 0, "mode 03h, page 0, cursor row 0 column 0, visible"},
        {24, 79, false, 3, 0, "mode 03h, page 0, cursor row 24 column 79, hidden"},
        {5, 12, true, 0x13, 2, "mode 13h, page 2, cursor row 5 column 12, visible"},
    };
    for (const Case& c : cases) {
        TextScreen screen = blank_screen();
        screen.cursor_row = c.row;
        screen.cursor_column = c.column;
        screen.cursor_visible = c.visible;
        screen.mode = c.mode;
        screen.page = c.page;
        EXPECT_EQ(lines_of(pc::format_screen(screen)).front(), c.expected);
    }
}

TEST(Snapshot, RowsAreNumberedFramedAndKeepTrailingBlanks) {
    TextScreen screen = blank_screen();
    put(screen, 0, 0, "C:\\>", 0x07);
    put(screen, 24, 76, "end", 0x07);
    const std::vector<std::string> lines = lines_of(pc::format_screen(screen));

    ASSERT_EQ(lines.size(), kFirstLegendLine + 1);  // one attribute, one legend line
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[kFirstTextLine], "00 |C:\\>" + std::string(76, ' ') + "|");
    EXPECT_EQ(lines[kFirstTextLine + 1], "01 |" + std::string(80, ' ') + "|");
    EXPECT_EQ(lines[kFirstTextLine + 24], "24 |" + std::string(76, ' ') + "end |");
    EXPECT_EQ(lines[kAttributesHeading - 1], "");
    EXPECT_EQ(lines[kAttributesHeading], "attributes");
    EXPECT_EQ(lines[kFirstAttributeLine + 24], "24 |" + std::string(80, '.') + "|");
    EXPECT_EQ(lines[kFirstLegendLine - 1], "");
    EXPECT_EQ(lines[kFirstLegendLine], ". = 07 (light grey on black)");
}

TEST(Snapshot, CharactersAreShownAsUnicode) {
    struct Case {
        std::string cp437;
        std::string utf8;
    };
    const Case cases[] = {
        {"\xC9\xCD\xBB", "╔═╗"}, {"\xB0\xB1\xB2\xDB", "░▒▓█"},    {"\x01\x02\x03", "☺☻♥"},
        {"\x80\x82\xE1", "Çéß"}, {std::string("a\0b", 3), "a b"},  // NUL cells look blank
    };
    for (const Case& c : cases) {
        TextScreen screen = blank_screen();
        put(screen, 3, 0, c.cp437, 0x07);
        const std::string line = lines_of(pc::format_screen(screen))[kFirstTextLine + 3];
        EXPECT_EQ(line, "03 |" + c.utf8 + std::string(80 - c.cp437.size(), ' ') + "|") << c.utf8;
    }
}

TEST(Snapshot, AttributeSymbolsFollowFirstAppearanceWithDotForGrey) {
    TextScreen screen = blank_screen(0x1F);  // white on blue everywhere ...
    put(screen, 0, 0, "menu", 0x70);  // ... but a menu bar first
    put(screen, 2, 5, "!", 0x8E);
    put(screen, 4, 0, "dos", 0x07);
    const std::vector<std::string> lines = lines_of(pc::format_screen(screen));

    EXPECT_EQ(lines[kFirstAttributeLine], "00 |aaaa" + std::string(76, 'b') + "|");
    EXPECT_EQ(lines[kFirstAttributeLine + 2], "02 |bbbbbc" + std::string(74, 'b') + "|");
    EXPECT_EQ(lines[kFirstAttributeLine + 4], "04 |..." + std::string(77, 'b') + "|");
    const std::vector<std::string> legend(lines.begin() + kFirstLegendLine, lines.end());
    EXPECT_EQ(legend, (std::vector<std::string>{
                          ". = 07 (light grey on black)",
                          "a = 70 (black on light grey)",
                          "b = 1F (white on blue)",
                          "c = 8E (yellow on black, blink)",
                      }));
}

TEST(Snapshot, EveryAttributeGetsItsOwnOneCharacterSymbol) {
    TextScreen screen = blank_screen();
    for (int a = 0; a < 256; ++a) screen.attrs[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a);
    const std::vector<std::string> lines = lines_of(pc::format_screen(screen));

    ASSERT_EQ(lines.size(), kFirstLegendLine + 256);
    std::set<std::string> symbols;
    for (std::size_t i = kFirstLegendLine; i < lines.size(); ++i) {
        const std::string symbol = lines[i].substr(0, lines[i].find(" = "));
        EXPECT_EQ(code_points(symbol), 1u) << lines[i];
        EXPECT_TRUE(symbol != "|" && symbol != " ") << lines[i];
        symbols.insert(symbol);
    }
    EXPECT_EQ(symbols.size(), 256u);
    for (int row = 0; row < TextScreen::kRows; ++row) {
        EXPECT_EQ(code_points(lines[kFirstAttributeLine + row]), 3u + 80u + 2u) << "row " << row;
    }
}

TEST(Snapshot, AttributeDescriptions) {
    struct Case {
        std::uint8_t attribute;
        const char* expected;
    };
    const Case cases[] = {
        {0x07, "light grey on black"},        {0x70, "black on light grey"},    {0x1E, "yellow on blue"},
        {0x08, "dark grey on black"},         {0x6D, "light magenta on brown"}, {0x4B, "light cyan on red"},
        {0xF0, "black on light grey, blink"}, {0x00, "black on black"},         {0xCF, "white on red, blink"},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::describe_attribute(c.attribute), c.expected);
    EXPECT_THROW(pc::colour_name(16), std::out_of_range);
}

TEST(RowText, DropsTrailingBlanksOnly) {
    TextScreen screen = blank_screen();
    put(screen, 7, 2, "A  B", 0x07);
    put(screen, 7, 10, std::string(3, '\0'), 0x07);
    put(screen, 8, 79, "\xBA", 0x07);
    EXPECT_EQ(pc::row_text(screen, 7), "  A  B");
    EXPECT_EQ(pc::row_text(screen, 8), std::string(79, ' ') + "║");
    EXPECT_EQ(pc::row_text(screen, 0), "");
    EXPECT_THROW(pc::row_text(screen, 25), std::out_of_range);
    EXPECT_THROW(pc::row_text(screen, -1), std::out_of_range);
}

TEST(ScreenText, JoinsRowsAndDropsBlankRowsAtTheBottom) {
    TextScreen screen = blank_screen();
    EXPECT_EQ(pc::screen_text(screen), "");
    put(screen, 0, 0, "C:\\>greet", 0x07);
    put(screen, 2, 0, "Hello ", 0x07);
    EXPECT_EQ(pc::screen_text(screen), "C:\\>greet\n\nHello");
    put(screen, 24, 0, "last", 0x07);
    EXPECT_EQ(pc::screen_text(screen), "C:\\>greet\n\nHello" + std::string(22, '\n') + "last");
}

}  // namespace
