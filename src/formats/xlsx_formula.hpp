// Shared formulas of xlsx worksheets: the file stores the formula once, in its master cell, and
// every other cell of the group reads it moved by its distance from the master, as a formula
// copied from one cell to another moves.
#pragma once

#include <string>
#include <string_view>

namespace pavix {

// The formula (without its "=") moved by `rows` and `columns`: relative parts of cell, column
// and row references shift, parts marked with $ stay, and a reference moved off the sheet becomes
// #REF!. Texts in double quotes, quoted sheet names, structured references in brackets, function
// names and numbers are left as they are.
std::string translate_formula(std::string_view formula, long rows, long columns);

}  // namespace pavix
