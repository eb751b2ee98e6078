#include "formats/xlsx_formula.hpp"

#include <cctype>
#include <optional>

#include "formats/xlsx_cells.hpp"

namespace pavix {
namespace {

bool is_letter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Characters that continue a name, a reference or a number.
bool is_word(char c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// One part of a reference: a column ($?letters), a row ($?digits) or a cell (both).
struct Part {
  bool column_fixed = false;
  std::uint32_t column = 0;  // 0: none
  bool row_fixed = false;
  std::uint32_t row = 0;  // 0: none
};

// Reads $?[A-Z]{1,3}$?[0-9]* or $?[0-9]+ as the whole of `word`; nothing when it is no reference.
std::optional<Part> parse_part(std::string_view word) {
  Part part;
  std::size_t i = 0;
  bool fixed = i < word.size() && word[i] == '$';
  if (fixed) ++i;
  std::size_t letters = i;
  while (i < word.size() && is_letter(word[i])) ++i;
  if (i > letters) {
    if (i - letters > 3) return std::nullopt;
    for (std::size_t k = letters; k < i; ++k)
      part.column = part.column * 26 + static_cast<std::uint32_t>(std::toupper(word[k]) - 'A' + 1);
    if (part.column > kXlsxMaxColumns) return std::nullopt;
    part.column_fixed = fixed;
    fixed = i < word.size() && word[i] == '$';
    if (fixed) ++i;
  }
  std::size_t digits = i;
  while (i < word.size() && is_digit(word[i])) ++i;
  if (i != word.size()) return std::nullopt;
  if (i > digits) {
    if (i - digits > 7) return std::nullopt;
    part.row = static_cast<std::uint32_t>(std::stoul(std::string(word.substr(digits))));
    if (part.row == 0 || part.row > kXlsxMaxRows) return std::nullopt;
    part.row_fixed = fixed;
  } else if (fixed) {
    return std::nullopt;  // "A$" is nothing
  }
  if (!part.column && !part.row) return std::nullopt;
  return part;
}

// The part moved, or nothing when it leaves the sheet.
std::optional<std::string> moved(const Part& part, long rows, long columns) {
  std::string out;
  if (part.column) {
    long column = part.column_fixed ? part.column : static_cast<long>(part.column) + columns;
    if (column < 1 || column > static_cast<long>(kXlsxMaxColumns)) return std::nullopt;
    if (part.column_fixed) out += '$';
    out += column_letters(static_cast<std::uint32_t>(column));
  }
  if (part.row) {
    long row = part.row_fixed ? part.row : static_cast<long>(part.row) + rows;
    if (row < 1 || row > static_cast<long>(kXlsxMaxRows)) return std::nullopt;
    if (part.row_fixed) out += '$';
    out += std::to_string(row);
  }
  return out;
}

}  // namespace

std::string translate_formula(std::string_view formula, long rows, long columns) {
  std::string out;
  out.reserve(formula.size() + 8);
  std::size_t i = 0;
  const std::size_t n = formula.size();
  // Copies a quoted run ("text" or 'sheet name', the quote doubled inside) as it is.
  auto copy_quoted = [&](char quote) {
    std::size_t start = i++;
    while (i < n) {
      if (formula[i] == quote) {
        if (i + 1 < n && formula[i + 1] == quote) {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
    out.append(formula.substr(start, i - start));
  };
  while (i < n) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {
      copy_quoted(c);
      continue;
    }
    if (c == '[') {
      // A structured or external-book reference; brackets nest in table references.
      std::size_t start = i;
      int depth = 0;
      while (i < n) {
        if (formula[i] == '[') ++depth;
        if (formula[i] == ']' && --depth == 0) {
          ++i;
          break;
        }
        ++i;
      }
      out.append(formula.substr(start, i - start));
      continue;
    }
    if (!is_word(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < n && is_word(formula[i])) ++i;
    std::string_view word = formula.substr(start, i - start);
    // A number with an exponent sign ("1E+3") is one token.
    if (is_digit(word.front()) && (word.back() == 'E' || word.back() == 'e') && i < n &&
        (formula[i] == '+' || formula[i] == '-')) {
      ++i;
      while (i < n && is_digit(formula[i])) ++i;
      out.append(formula.substr(start, i - start));
      continue;
    }
    const bool function = i < n && formula[i] == '(';
    const bool sheet = i < n && formula[i] == '!';
    if (function || sheet) {
      out.append(word);
      continue;
    }
    // A range of whole columns or rows ("A:C", "$2:5") or of cells ("A1:B2") is moved as a pair;
    // a lone word only when it is a cell.
    std::optional<Part> first = parse_part(word);
    std::optional<Part> second;
    std::size_t after = i;
    if (first && i < n && formula[i] == ':') {
      std::size_t j = i + 1;
      while (j < n && is_word(formula[j])) ++j;
      second = parse_part(formula.substr(i + 1, j - i - 1));
      if (second && (static_cast<bool>(first->column) == static_cast<bool>(second->column)) &&
          (static_cast<bool>(first->row) == static_cast<bool>(second->row))) {
        after = j;
      } else {
        second.reset();
      }
    }
    const bool cell = first && first->column && first->row;
    if (!first || (!second && !cell)) {
      out.append(word);
      continue;
    }
    std::optional<std::string> a = moved(*first, rows, columns);
    std::optional<std::string> b = second ? moved(*second, rows, columns) : std::nullopt;
    if (!a || (second && !b)) {
      out += "#REF!";
    } else {
      out += *a;
      if (second) out += ":" + *b;
    }
    i = after;
  }
  return out;
}

}  // namespace pavix
