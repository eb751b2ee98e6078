/*
 * Escapes single CSV fields and builds whole rows from them.
 */
#include "formats/csv_writer.hpp"

namespace pavix {

namespace {

bool needs_quotes(std::string_view field) {
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  }
  return false;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
  if (!needs_quotes(field)) {
    out += field;
    return;
  }
  out += '"';
  std::size_t from = 0;
  // Each quote is copied along with the text before it, and then a second quote follows. For
  // example, a"b becomes "a""b".
  for (std::size_t q; (q = field.find('"', from)) != std::string_view::npos; from = q + 1) {
    out.append(field.substr(from, q + 1 - from));
    out += '"';
  }
  out.append(field.substr(from));
  out += '"';
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) row += ',';
    append_csv_field(row, fields[i]);
  }
  row += "\r\n";
  return row;
}

}  // namespace pavix
