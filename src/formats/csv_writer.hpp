// Writing CSV rows: comma-separated, a field quoted only when it holds a comma, a quote or a line
// break (quotes doubled inside), rows ended by CR LF, as spreadsheet programs and Python's csv
// module write them.
#pragma once

#include <string>
#include <vector>

namespace pavix {

std::string csv_row(const std::vector<std::string>& fields);

}  // namespace pavix
