/*
 * Reads a file of at most kMaxJsonBytes and parses it. Any parse Error is rethrown with the path
 * in front, and a top-level value other than an object is rejected.
 */
#include "config/settings_file.hpp"

#include <string>

#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {

Json read_settings_file(const std::filesystem::path& path) {
  return parse_settings_text(path, read_file(path, kMaxJsonBytes));
}

Json parse_settings_text(const std::filesystem::path& path, std::string_view text) {
  Json value;
  try {
    value = parse_json_text(text);
  } catch (const Error& e) {
    throw Error(path.string() + ": " + e.what());
  }
  if (!value.is_object()) throw Error(path.string() + ": not a JSON object");
  return value;
}

}  // namespace pavix
