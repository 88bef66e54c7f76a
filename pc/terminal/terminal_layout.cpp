#include "terminal/terminal_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "bios/text_screen.hpp"

namespace pc::frontend {

namespace {

constexpr int kPcRows = TextScreen::kRows;
constexpr int kPcColumns = TextScreen::kColumns;
// Below this height a clipped view keeps every row for the PC rather than give one to the line.
constexpr int kMinRowsWithLine = 6;

// Splits `total` rows among `count` panels from `top` on: the first ones get the remainder.
std::vector<Rect> stack(int top, int left, int total, int columns, int count) {
    std::vector<Rect> out;
    for (int i = 0; i < count; ++i) {
        const int rows = total / count + (i < total % count ? 1 : 0);
        out.push_back({top, left, rows, columns});
        top += rows;
    }
    return out;
}

}  // namespace

Layout lay_out(int rows, int columns, const std::vector<PanelWish>& panels) {
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    Layout l;
    l.terminal_rows = rows;
    l.terminal_columns = columns;
    l.panels.assign(panels.size(), std::nullopt);

    const int pc_columns = std::min(kPcColumns, columns);
    const bool fits = rows >= kPcRows && columns >= kPcColumns;
    const bool line = rows > kPcRows || (!fits && rows >= kMinRowsWithLine);
    const int pc_rows = std::min(kPcRows, rows - (line ? 1 : 0));
    l.pc = {0, 0, pc_rows, pc_columns};
    l.clipped = pc_rows < kPcRows || pc_columns < kPcColumns;
    if (line) l.line = Rect{pc_rows, 0, 1, pc_columns};

    // Beside: one column apart from the PC's screen, the terminal's full height.
    const int beside_left = kPcColumns + 1;
    const int beside_columns = columns - beside_left;
    std::vector<std::size_t> beside, below;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        if (columns >= kPcColumns && beside_columns >= panels[i].min_columns_beside)
            beside.push_back(i);
        else
            below.push_back(i);
    }
    const auto beside_rects = stack(0, beside_left, rows, beside_columns, static_cast<int>(beside.size()));
    for (std::size_t k = 0; k < beside.size(); ++k)
        if (beside_rects[k].rows >= panels[beside[k]].min_rows_below) l.panels[beside[k]] = beside_rects[k];

    // Below: under the status line, across the PC's columns, as many as have their rows.
    const int below_top = pc_rows + (line ? 1 : 0);
    const int below_rows = rows - below_top;
    std::vector<std::size_t> placed;
    int needed = 0;
    for (const std::size_t i : below) {
        if (needed + panels[i].min_rows_below > below_rows) continue;
        needed += panels[i].min_rows_below;
        placed.push_back(i);
    }
    const auto below_rects = stack(below_top, 0, below_rows, pc_columns, static_cast<int>(placed.size()));
    for (std::size_t k = 0; k < placed.size(); ++k) l.panels[placed[k]] = below_rects[k];
    return l;
}

// ---------------------------------------------------------------- the viewport

void Viewport::follow(int row, int column, const Rect& view) {
    if (row < top_) top_ = row;
    if (row >= top_ + view.rows) top_ = row - view.rows + 1;
    if (column < left_) left_ = column;
    if (column >= left_ + view.columns) left_ = column - view.columns + 1;
    clamp(view);
}

bool Viewport::pan_at_edge(int row, int column, const Rect& view) {
    const int before_top = top_, before_left = left_;
    const int row_step = std::max(1, view.rows / 4);
    const int column_step = std::max(1, view.columns / 4);
    if (row == view.top) top_ -= row_step;
    if (row == view.top + view.rows - 1) top_ += row_step;
    if (column == view.left) left_ -= column_step;
    if (column == view.left + view.columns - 1) left_ += column_step;
    clamp(view);
    return top_ != before_top || left_ != before_left;
}

void Viewport::clamp(const Rect& view) {
    top_ = std::clamp(top_, 0, std::max(0, kPcRows - view.rows));
    left_ = std::clamp(left_, 0, std::max(0, kPcColumns - view.columns));
}

Viewport::Cell Viewport::pc_cell(int row, int column, const Rect& view) const {
    const int r = std::clamp(row - view.top, 0, std::max(0, view.rows - 1)) + top_;
    const int c = std::clamp(column - view.left, 0, std::max(0, view.columns - 1)) + left_;
    return {std::clamp(r, 0, kPcRows - 1), std::clamp(c, 0, kPcColumns - 1)};
}

std::string Viewport::describe(const Rect& view) const {
    const bool some_rows = view.rows < kPcRows;
    const bool some_columns = view.columns < kPcColumns;
    const std::string rows = fmt::format("rows {}-{}", top_ + 1, top_ + view.rows);
    const std::string columns = fmt::format("columns {}-{}", left_ + 1, left_ + view.columns);
    if (some_rows && some_columns) return fmt::format("{}, {} of {}x{}", rows, columns, kPcColumns, kPcRows);
    if (some_rows) return fmt::format("{} of {}", rows, kPcRows);
    if (some_columns) return fmt::format("{} of {}", columns, kPcColumns);
    return {};
}

}  // namespace pc::frontend
