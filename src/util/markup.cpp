/*
 * Escapes text byte by byte for one of three markup contexts; every byte other than the handled
 * characters, UTF-8 sequences included, is copied unchanged.
 */
#include "util/markup.hpp"

namespace pavix {

std::string escape_markup(std::string_view text, MarkupContext context) {
  const bool html = context == MarkupContext::html;
  const bool attribute = context == MarkupContext::xml_attribute;
  std::string out;
  // The extra eighth leaves room for a few references before the string must grow.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += html || attribute ? "&quot;" : "\"";
        break;
      case '\'':
        out += html ? "&#x27;" : "'";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        // Only HTML keeps a carriage return as it is; both XML contexts write it as a reference.
        out += html ? "\r" : "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace pavix
