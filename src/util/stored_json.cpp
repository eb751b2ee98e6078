#include "util/stored_json.hpp"

#include <fmt/format.h>

#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

// The first reason the text may not be parsed, or nothing. The depth is counted over brackets
// outside strings, in one pass that costs far less than the parse itself.
std::optional<std::string> limit_exceeded(std::string_view text) {
  if (text.size() > kMaxJsonBytes) {
    return fmt::format("JSON text larger than the {} MB allowed", kMaxJsonBytes >> 20);
  }
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return fmt::format("JSON nested deeper than the {} levels allowed (at byte {})",
                           kMaxJsonDepth, i + 1);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string to_stored_json(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

void check_json_limits(std::string_view text) {
  if (std::optional<std::string> reason = limit_exceeded(text)) throw Error(*reason);
}

Json parse_json_text(std::string_view text) {
  check_json_limits(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // The parser quotes the text it stopped in ("; last read: '...'"), which may be a token or
    // a password from the file: the message keeps only where and why it failed.
    std::string reason = e.what();
    if (auto cut = reason.find("; last read:"); cut != std::string::npos) reason.resize(cut);
    throw Error(reason);
  }
}

std::optional<Json> try_parse_json_text(std::string_view text) {
  if (limit_exceeded(text)) return std::nullopt;
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Json read_json_file(const std::filesystem::path& path) {
  return parse_json_text(read_file(path, kMaxJsonBytes));
}

}  // namespace pavix
