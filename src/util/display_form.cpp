/*
 * Turns JSON values into the text shown in messages: floats through their shortest round-trip
 * digits, strings quoted with escapes inside containers, and lists and objects built by recursing
 * over their items. display_form returns a top-level string bare and hands everything else to
 * repr_form, which calls float_text and quote_text for its leaves.
 */
#include "util/display_form.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/control_chars.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace pavix {

std::string float_text(double value) {
  // NaN, infinities and zeros are handled first, so the digit handling below only ever sees a
  // finite nonzero number; a negative zero keeps its sign.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits and decimal exponent, from the scientific form.
  char buffer[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back exactly,
  // e.g. 85.0 becomes "8.5e+01", giving digits "85" and exponent 1.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string sci(buffer, end);
  bool negative = sci[0] == '-';
  std::string_view body(sci);
  if (negative) body.remove_prefix(1);
  std::size_t e_pos = body.find('e');
  std::string digits;
  for (char c : body.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(body.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  // Exponent form is used outside the range from 1e-4 up to below 1e16, with at least two exponent
  // digits: 1e-05 gives digits "1" and exponent -5, so the result is "1e-05".
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  if (exponent < 0) {
    // Small values get zeros after the point: 0.001 has exponent -3, so two zeros followed by "1"
    // give "0.001".
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // int_len digits go before the point: 85.0 has int_len 2 and two digits, so it becomes "85" plus
  // ".0", while 123.45 splits into "123" and "45".
  auto int_len = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= int_len) {
    out += digits + std::string(int_len - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

namespace {

std::string quote_text(const std::string& text) {
  bool has_single = text.find('\'') != std::string::npos;
  bool has_double = text.find('"') != std::string::npos;
  // Double quotes are used only when they save escaping, e.g. it's becomes "it's"; any other text,
  // including text holding both kinds of quote, uses single quotes.
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t c : decode_utf8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (c < 0x20 || c == 0x7F) {
      append_control_escape(out, static_cast<unsigned char>(c));
    } else {
      out += encode_utf8(c);
    }
  }
  out += quote;
  return out;
}

}  // namespace

std::string repr_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return float_text(value.get<double>());
    case Json::value_t::string:
      return quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += repr_form(item);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quote_text(key) + ": " + repr_form(item);
      }
      return out + "}";
    }
    default:
      return value.dump();
  }
}

std::string display_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return repr_form(value);
}

}  // namespace pavix
