#include "util/number_text.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace pavix {

double round_to(double value, int decimals) {
  // fmt prints the exact binary value correctly rounded; reading that text back gives the
  // nearest double to the rounded figure.
  const std::string text = fmt::format("{:.{}f}", value, decimals);
  return std::strtod(text.c_str(), nullptr);
}

double percent_of(double part, double whole) {
  if (whole == 0) return 0.0;
  return part / whole * 100.0;
}

std::string grouped_fixed(double value, int decimals) {
  const std::string text = fmt::format("{:.{}f}", value, decimals);
  const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
  std::size_t integer_end = text.find('.');
  if (integer_end == std::string::npos) integer_end = text.size();
  // inf and nan have no digits to group.
  if (integer_end <= sign || text[sign] < '0' || text[sign] > '9') return text;

  std::string grouped = text.substr(0, sign);
  const std::size_t digits = integer_end - sign;
  for (std::size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) grouped += ',';
    grouped += text[sign + i];
  }
  grouped += text.substr(integer_end);
  return grouped;
}

}  // namespace pavix
