// Finding tables in the ruling lines of a page: the lines are snapped together and joined, the
// points where horizontal and vertical lines cross give the corners of the cells, and cells that
// share corners form a table. A lone box (one cell) is not a table. Coordinates grow rightwards
// and downwards (points from the top left of the page).
#pragma once

#include <vector>

namespace pavix {

struct RulingSegment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct CellBox {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// A table's cells, as found; rows and columns are read off their edges.
struct TableGrid {
  std::vector<CellBox> cells;
};

// Lines within this distance of each other count as one, and one that stops this short of
// another still meets it (points).
inline constexpr double kRulingTolerance = 3.0;

// The tables the segments draw, from the top of the page down (then left to right). Slanted
// segments are ignored. Throws pavix::Error for a page of so many lines that the search would
// take minutes.
std::vector<TableGrid> find_table_grids(const std::vector<RulingSegment>& segments);

// The table's cells laid out in rows (by their top edge) and columns (by their left edge): the
// index of the cell that starts at each position, or -1 where none does (a position covered by
// a merged cell).
std::vector<std::vector<int>> table_layout(const TableGrid& grid);

}  // namespace pavix
