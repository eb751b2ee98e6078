#include "util/control_chars.hpp"

#include <fmt/format.h>

namespace pavix {
namespace {

bool is_c0_or_del(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// A C1 control in UTF-8: U+0080..U+009F, encoded as C2 80..C2 9F.
bool is_c1_at(std::string_view text, std::size_t i) {
  // Checks the following byte's bound, so a lone 0xC2 at the end is not a C1 control and is kept.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// The length of a colour escape (ESC "[" digits/";" "m") starting at i, or 0.
std::size_t colour_escape_length(std::string_view text, std::size_t i) {
  // Needs at least ESC, "[" and one more byte: "\x1b[m" has length 3, "\x1b[1;31m" has length 7,
  // and an unterminated sequence gives 0 and is escaped.
  if (i + 2 >= text.size() || text[i] != '\x1b' || text[i + 1] != '[') return 0;
  for (std::size_t j = i + 2; j < text.size(); ++j) {
    char c = text[j];
    if (c == 'm') return j + 1 - i;
    if (!((c >= '0' && c <= '9') || c == ';')) return 0;
  }
  return 0;
}

template <typename KeepAt>
std::string escaped(std::string_view text, KeepAt keep_at) {
  // Most text holds nothing to escape: hand it back unchanged without building it again.
  std::size_t first = 0;
  while (first < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[first]);
    if (is_c0_or_del(c) || is_c1_at(text, first)) break;
    ++first;
  }
  if (first == text.size()) return std::string(text);

  std::string out(text.substr(0, first));
  out.reserve(text.size() + 16);
  for (std::size_t i = first; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_c1_at(text, i)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (!is_c0_or_del(c)) {
      out += static_cast<char>(c);
    } else if (std::size_t kept = keep_at(text, i)) {
      out.append(text.substr(i, kept));
      // The loop's own increment moves past the last kept byte, hence one less here.
      i += kept - 1;
    } else {
      append_control_escape(out, c);
    }
  }
  return out;
}

}  // namespace

void append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // For example ESC (0x1b) becomes "\x1b" and DEL becomes "\x7f".
      out += fmt::format("\\x{:02x}", c);
  }
}

std::string escape_control_chars(std::string_view text) {
  return escaped(text, [](std::string_view, std::size_t) -> std::size_t { return 0; });
}

std::string escape_for_terminal(std::string_view text, bool keep_carriage_return) {
  return escaped(text, [keep_carriage_return](std::string_view t, std::size_t i) -> std::size_t {
    char c = t[i];
    if (c == '\n' || c == '\t' || (c == '\r' && keep_carriage_return)) return 1;
    return colour_escape_length(t, i);
  });
}

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_c1_at(text, i)) {
      // Skips both bytes of the C1 sequence.
      ++i;
    } else if (!is_c0_or_del(static_cast<unsigned char>(text[i]))) {
      out += text[i];
    }
  }
  return out;
}

}  // namespace pavix
