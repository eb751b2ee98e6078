/*
 * Finds table cells in straight ruling segments. Near-horizontal and near-vertical segments become
 * edges, and positions close together are snapped to one value. Pieces on one line are then
 * joined, and every horizontal edge is tested against every vertical one, recording each crossing
 * point with the indices of the edges through it. From each crossing the nearest box whose four
 * sides are drawn becomes a cell. A union-find over shared corners then groups cells into tables,
 * drops single cells and sorts the tables. table_layout reads a table's rows and columns from the
 * exact top and left values of its cells.
 */
#include "formats/table_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <utility>

#include "util/errors.hpp"

namespace pavix {
namespace {

// Every horizontal line is tested against every vertical one: a page of more pairs than this is
// refused rather than worked on for minutes.
constexpr std::size_t kMaxRulingCrossingTests = 4'000'000;

// An axis-aligned edge: at `position` (y of a horizontal, x of a vertical), from `start` to
// `end` along the other axis.
struct Edge {
  double position;
  double start;
  double end;
};

// Moves positions within the tolerance of each other onto their mean.
void snap(std::vector<Edge>& edges) {
  // Groups are chains: each position is compared with the one before it, not with the group's
  // first. So 10, 12, 14 and 16 all snap to 13, though the ends are 6 apart.
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.position < b.position; });
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    double sum = edges[i].position;
    while (j < edges.size() && edges[j].position - edges[j - 1].position <= kRulingTolerance) {
      sum += edges[j++].position;
    }
    const double mean = sum / static_cast<double>(j - i);
    for (std::size_t k = i; k < j; ++k) edges[k].position = mean;
    i = j;
  }
}

// Joins edges on one line that overlap or nearly touch.
std::vector<Edge> join(std::vector<Edge> edges) {
  // Sorting by position, then start, makes pieces of one line adjacent in start order. The exact
  // == on position below relies on snap having given every member of a group the same mean.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return a.position != b.position ? a.position < b.position : a.start < b.start;
  });
  std::vector<Edge> joined;
  for (const Edge& edge : edges) {
    if (!joined.empty() && joined.back().position == edge.position &&
        edge.start <= joined.back().end + kRulingTolerance) {
      joined.back().end = std::max(joined.back().end, edge.end);
    } else {
      joined.push_back(edge);
    }
  }
  return joined;
}

struct Point {
  double x, y;
  // Ordered by y, then x, so maps keyed by Point run row by row from the top, left to right.
  bool operator<(const Point& other) const { return y != other.y ? y < other.y : x < other.x; }
};

// Which edges pass through a crossing.
struct Crossing {
  // Sets, because several joined edges on one snapped line can cross at the same point and each is
  // recorded once.
  std::set<std::size_t> horizontals;
  std::set<std::size_t> verticals;
};

bool share(const std::set<std::size_t>& a, const std::set<std::size_t>& b) {
  for (std::size_t item : a) {
    if (b.count(item)) return true;
  }
  return false;
}

// Path halving: each step points a node at its grandparent, which shortens later searches.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

std::vector<TableGrid> find_table_grids(const std::vector<RulingSegment>& segments) {
  std::vector<Edge> horizontals;
  std::vector<Edge> verticals;
  for (const RulingSegment& s : segments) {
    // The horizontal test comes first, so a segment short in both directions counts as horizontal.
    // A segment more than 0.5 off on both axes is dropped.
    if (std::abs(s.y0 - s.y1) <= 0.5) {
      horizontals.push_back({(s.y0 + s.y1) / 2, std::min(s.x0, s.x1), std::max(s.x0, s.x1)});
    } else if (std::abs(s.x0 - s.x1) <= 0.5) {
      verticals.push_back({(s.x0 + s.x1) / 2, std::min(s.y0, s.y1), std::max(s.y0, s.y1)});
    }
  }
  snap(horizontals);
  snap(verticals);
  horizontals = join(std::move(horizontals));
  verticals = join(std::move(verticals));
  // The limit is checked after joining. For example, 2000 × 2000 = 4,000,000 is searched, but 2001
  // × 2000 is refused.
  if (horizontals.size() * verticals.size() > kMaxRulingCrossingTests) {
    throw Error(
        fmt::format("the page draws too many lines to look for tables in ({} across, {} down)",
                    horizontals.size(), verticals.size()));
  }

  std::map<Point, Crossing> crossings;
  for (std::size_t v = 0; v < verticals.size(); ++v) {
    const Edge& vertical = verticals[v];
    for (std::size_t h = 0; h < horizontals.size(); ++h) {
      const Edge& horizontal = horizontals[h];
      // They cross when each edge reaches the other's line within the tolerance, so lines that
      // stop up to 3 points short of each other still meet.
      if (vertical.start <= horizontal.position + kRulingTolerance &&
          vertical.end >= horizontal.position - kRulingTolerance &&
          horizontal.start - kRulingTolerance <= vertical.position &&
          horizontal.end + kRulingTolerance >= vertical.position) {
        // Keys are the snapped positions, so all edges on the same pair of lines fill one entry.
        Crossing& crossing = crossings[{vertical.position, horizontal.position}];
        crossing.horizontals.insert(h);
        crossing.verticals.insert(v);
      }
    }
  }

  // Each cell: from a corner, the nearest corner below and to the right that closes a box whose
  // four sides are drawn.
  std::map<double, std::vector<double>> by_column;  // x -> ys
  std::map<double, std::vector<double>> by_row;     // y -> xs
  for (const auto& [point, crossing] : crossings) {
    by_column[point.x].push_back(point.y);
    by_row[point.y].push_back(point.x);
  }
  for (auto& [x, ys] : by_column) std::sort(ys.begin(), ys.end());
  for (auto& [y, xs] : by_row) std::sort(xs.begin(), xs.end());
  std::vector<CellBox> cells;
  // Each crossing is tried as a top-left corner. Lower candidates come nearest first, and each
  // must share a vertical edge (left side). Candidates to the right come nearest first and must
  // share a horizontal edge (top side). The bottom-right point must then exist and share edges
  // with both neighbours. The first box found ends the search, so each crossing gives at most one
  // cell.
  for (const auto& [point, crossing] : crossings) {
    const std::vector<double>& below = by_column[point.x];
    const std::vector<double>& right = by_row[point.y];
    bool found = false;
    for (auto b = std::upper_bound(below.begin(), below.end(), point.y); b != below.end() && !found;
         ++b) {
      // at() cannot throw here, because every y in by_column[x] and every x in by_row[y] came from
      // a crossing at that point.
      const Crossing& lower_left = crossings.at({point.x, *b});
      if (!share(crossing.verticals, lower_left.verticals)) continue;
      for (auto r = std::upper_bound(right.begin(), right.end(), point.x); r != right.end(); ++r) {
        const Crossing& upper_right = crossings.at({*r, point.y});
        if (!share(crossing.horizontals, upper_right.horizontals)) continue;
        auto corner = crossings.find({*r, *b});
        if (corner == crossings.end()) continue;
        if (share(corner->second.horizontals, lower_left.horizontals) &&
            share(corner->second.verticals, upper_right.verticals)) {
          cells.push_back({point.x, point.y, *r, *b});
          found = true;
          break;
        }
      }
    }
  }

  // Cells that share a corner belong to one table.
  std::vector<std::size_t> parent(cells.size());
  // Each cell starts as its own root.
  std::iota(parent.begin(), parent.end(), 0);
  std::map<Point, std::size_t> corner_owner;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const CellBox& c = cells[i];
    for (Point corner : {Point{c.left, c.top}, Point{c.right, c.top}, Point{c.left, c.bottom},
                         Point{c.right, c.bottom}}) {
      // The first cell seen at an exact corner point owns it. Any later cell with that corner is
      // merged into the owner's group.
      auto [it, inserted] = corner_owner.emplace(corner, i);
      if (!inserted) parent[find_root(parent, i)] = find_root(parent, it->second);
    }
  }
  std::map<std::size_t, TableGrid> groups;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    groups[find_root(parent, i)].cells.push_back(cells[i]);
  }
  std::vector<TableGrid> tables;
  for (auto& [root, table] : groups) {
    // Groups of one cell are dropped, since a lone box is no table.
    if (table.cells.size() > 1) tables.push_back(std::move(table));
  }
  // The minimum top and minimum left are taken separately, so the pair need not be the corner of
  // any one cell.
  auto top_left = [](const TableGrid& table) {
    double top = table.cells.front().top, left = table.cells.front().left;
    for (const CellBox& c : table.cells) {
      top = std::min(top, c.top);
      left = std::min(left, c.left);
    }
    return std::make_pair(top, left);
  };
  // Pairs compare by top first, then left.
  std::sort(tables.begin(), tables.end(),
            [&](const TableGrid& a, const TableGrid& b) { return top_left(a) < top_left(b); });
  return tables;
}

std::vector<std::vector<int>> table_layout(const TableGrid& grid) {
  // Rows are the distinct tops and columns the distinct lefts, both ascending and matched exactly.
  // With lefts 10, 50 and 90, a row whose only cell spans from 10 to 90 has its index in column 0
  // and -1 in the other two.
  std::set<double> tops;
  std::set<double> lefts;
  for (const CellBox& c : grid.cells) {
    tops.insert(c.top);
    lefts.insert(c.left);
  }
  const std::vector<double> columns(lefts.begin(), lefts.end());
  std::map<double, std::size_t> row_of;
  // size() is read before the insertion, so rows are numbered 0, 1, 2 in ascending order of top.
  for (double top : tops) row_of.emplace(top, row_of.size());
  std::vector<std::vector<int>> layout(tops.size(), std::vector<int>(columns.size(), -1));
  for (std::size_t i = 0; i < grid.cells.size(); ++i) {
    const CellBox& c = grid.cells[i];
    // lower_bound lands on the exact left, because every cell's left is in columns.
    const auto column = std::lower_bound(columns.begin(), columns.end(), c.left) - columns.begin();
    layout[row_of.at(c.top)][static_cast<std::size_t>(column)] = static_cast<int>(i);
  }
  return layout;
}

}  // namespace pavix
