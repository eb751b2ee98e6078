/*
 * Turns a path's bytes into stored text and back. path_to_stored_text returns valid UTF-8
 * unchanged; any other path is quoted, with each valid sequence copied and every other byte
 * escaped. path_from_stored_text reverses a text only when unquote accepts it as a well-formed
 * quoted form.
 */
#include "util/path_text.hpp"

#include <fmt/format.h>

#include <optional>

#include "util/utf8.hpp"

namespace pavix {
namespace {

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
  // A lead byte below 0xC0 is taken as one byte long, so ASCII gives 1 and a stray continuation
  // byte fails the check below; e.g. 0xC3 0xA9 gives 2.
  std::size_t length = 1;
  auto lead = static_cast<unsigned char>(text[i]);
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  // A sequence cut off by the end of the text is invalid, so each of its bytes is escaped on its
  // own.
  if (i + length > text.size()) return 0;
  return is_valid_utf8(text.substr(i, length)) ? length : 0;
}

int hex_value(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

std::optional<std::string> unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string_view body = text.substr(1, text.size() - 2);
  std::string bytes;
  bytes.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    char kind = body[++i];
    // Only \\, \" and \xHH are escapes; any other escape, or a bare quote inside, means the text
    // is not in the quoted form.
    if (kind == '\\' || kind == '"') {
      bytes += kind;
      continue;
    }
    // Both hex digits must lie inside the body; e.g. "\xf" ends too early.
    if (kind != 'x' || i + 2 >= body.size()) return std::nullopt;
    int high = hex_value(body[i + 1]);
    int low = hex_value(body[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

}  // namespace

std::string path_to_stored_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // A valid path that begins with a quote is still quoted, so reading it back cannot mistake it
  // for the quoted form.
  if (is_valid_utf8(bytes) && (bytes.empty() || bytes.front() != '"')) return bytes;
  std::string text = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    char c = bytes[i];
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
      ++i;
    } else if (std::size_t length = valid_sequence_length(bytes, i)) {
      text.append(bytes, i, length);
      i += length;
    } else {
      // e.g. byte 0xFF becomes \xff, in lowercase with two digits, which unquote reads back.
      text += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
      ++i;
    }
  }
  text += '"';
  return text;
}

std::filesystem::path path_from_stored_text(std::string_view text) {
  if (std::optional<std::string> bytes = unquote(text)) return std::filesystem::path(*bytes);
  return std::filesystem::path(std::string(text));
}

}  // namespace pavix
