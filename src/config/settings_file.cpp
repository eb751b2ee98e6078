#include "config/settings_file.hpp"

#include <string>

#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"

namespace pavix {

Json read_settings_file(const std::filesystem::path& path) {
  std::string text = read_file(path);
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser quotes the text it stopped in ("last read: '...'"), which may be a secret.
    std::string reason = e.what();
    if (auto cut = reason.find("; last read:"); cut != std::string::npos) reason.resize(cut);
    throw Error(path.string() + ": " + reason);
  }
  if (!value.is_object()) throw Error(path.string() + ": not a JSON object");
  return value;
}

}  // namespace pavix
