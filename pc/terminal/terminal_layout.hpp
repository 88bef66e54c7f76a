// Where things go in a terminal of any size: the PC's 80x25 screen (all of it, or the part a
// viewport shows), the line under it that tells which part is shown and which chords there are,
// and the panels other views ask for (the printer's paper, and any later view) beside or below
// the PC's screen where there is room for them. Pure arithmetic, so every size can be tested.
//
// Nothing is refused: a terminal smaller than the PC's screen shows a viewport of it that
// follows the cursor, or the mouse pointer while the mouse moves.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pc::frontend {

struct Rect {
    int top = 0;
    int left = 0;
    int rows = 0;
    int columns = 0;
    bool operator==(const Rect&) const = default;
    bool contains(int row, int column) const {
        return row >= top && row < top + rows && column >= left && column < left + columns;
    }
};

// What a panel needs to be worth showing: so many columns beside the PC's screen (all the
// terminal's rows), or so many rows below it (all the PC's columns).
struct PanelWish {
    int min_columns_beside = 20;
    int min_rows_below = 3;
};

struct Layout {
    int terminal_rows = 0;
    int terminal_columns = 0;
    Rect pc;  // where the PC's screen, or its part in view, is drawn
    bool clipped = false;  // the PC's screen does not fit: the viewport moves
    std::optional<Rect> line;  // the status line: the rows shown, the chords, the printer
    std::vector<std::optional<Rect>> panels;  // by wish; nothing where there is no room
};

// The layout for a terminal of `rows` x `columns` and the panels that want to be shown, in the
// order they get the room. Panels go beside the PC's screen first (one column apart from it),
// then below the status line.
Layout lay_out(int rows, int columns, const std::vector<PanelWish>& panels);

// The part of the PC's screen a clipped layout shows: its top row and left column, kept so that
// the cell the view follows is in view.
class Viewport {
public:
    int top() const { return top_; }
    int left() const { return left_; }

    // Shows the cell, moving the view as little as it must.
    void follow(int row, int column, const Rect& view);
    // The pointer is on the view's edge cell `(row, column)` of the terminal: the view moves a
    // step further that way where the PC's screen goes on, so that moving the mouse to an edge
    // brings the rest into view. Returns true when the view moved.
    bool pan_at_edge(int row, int column, const Rect& view);
    // Keeps the view inside the PC's screen after a change of size.
    void clamp(const Rect& view);

    // The PC cell under a terminal cell, cells outside the view counting as its nearest edge.
    struct Cell {
        int row;
        int column;
    };
    Cell pc_cell(int row, int column, const Rect& view) const;

    // "rows 3-25 of 25", "columns 1-60 of 80", or both: the part of the screen shown.
    std::string describe(const Rect& view) const;

private:
    int top_ = 0;
    int left_ = 0;
};

}  // namespace pc::frontend
