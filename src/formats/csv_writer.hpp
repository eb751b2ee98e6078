// Writing CSV rows: comma-separated, a field quoted only when it holds a comma, a quote or a line
// break (quotes doubled inside), rows ended by CR LF, as spreadsheet programs and Python's csv
// module write them. CsvWriter (csv_table.hpp) streams whole files the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pavix {

// Appends one field, quoted when it needs to be (no separator).
void append_csv_field(std::string& out, std::string_view field);

std::string csv_row(const std::vector<std::string>& fields);

}  // namespace pavix
