// The text of the line under the PC's screen: which part of the screen is in view, the chords,
// the printer. A line is made of items; where the terminal is too narrow for all of them the
// least needed give way, so what is shown is always whole and explained.
#pragma once

#include <string>
#include <vector>

namespace pc::frontend {

struct StatusItem {
    std::string text;
    int priority = 0;  // 0 is kept longest
};

// The items that fit in `width` columns, joined by two spaces in their own order; the ones of
// the highest priority number give way first. Widths count characters (UTF-8 decoded).
std::string fit(const std::vector<StatusItem>& items, int width);

// All the items on as few lines of `width` as they fill, in order (an item wider than a line is
// cut to it).
std::vector<std::string> wrap(const std::vector<StatusItem>& items, int width);

// `left` and `right` on one line of `width`: right aligned at the end when both fit, else the
// right one first (it is the shorter, and says what changes).
std::string spread(const std::string& left, const std::string& right, int width);

// Characters of a UTF-8 string, and its first `columns` of them.
int text_width(const std::string& text);
std::string cut(const std::string& text, int columns);

}  // namespace pc::frontend
