#include "util/number_text.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <limits>
#include <charconv>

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

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The special words, compared without regard to case (the sign is already taken off).
std::optional<double> special_word(std::string_view text) {
  auto equals = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (equals("inf") || equals("infinity")) return std::numeric_limits<double>::infinity();
  if (equals("nan")) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Whether the unsigned body is digits[.digits][e[sign]digits] with at least one digit in the
// mantissa and underscores only between two digits; counts the underscores.
bool decimal_body(std::string_view body, std::size_t& underscores) {
  std::size_t i = 0;
  const std::size_t n = body.size();
  auto digits = [&] {
    bool any = false;
    while (i < n) {
      if (is_digit(body[i])) {
        any = true;
        ++i;
      } else if (body[i] == '_' && any && i + 1 < n && is_digit(body[i + 1])) {
        ++underscores;
        ++i;
      } else {
        break;
      }
    }
    return any;
  };
  bool mantissa = digits();
  if (i < n && body[i] == '.') {
    ++i;
    mantissa = digits() || mantissa;
  }
  if (!mantissa) return false;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }

  double value = 0;
  if (!is_digit(text.front()) && text.front() != '.') {
    std::optional<double> word = special_word(text);
    if (!word) return std::nullopt;
    value = *word;
  } else {
    // The checked body also refuses what from_chars would take but a decimal reader must not
    // (a lone point, "1e", "nan(1)"); underscores are dropped before the conversion.
    std::size_t underscores = 0;
    if (!decimal_body(text, underscores)) return std::nullopt;
    std::string plain;
    if (underscores > 0) {
      plain.reserve(text.size());
      for (char c : text) {
        if (c != '_') plain.push_back(c);
      }
      text = plain;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // Beyond the range: strtod rounds to infinity, zero or the nearest subnormal, as a
      // decimal reader must.
      value = std::strtod(std::string(text).c_str(), nullptr);
    }
  }
  return negative ? -value : value;
}

}  // namespace pavix
