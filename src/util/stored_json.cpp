#include "util/stored_json.hpp"

#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"

namespace pavix {

std::string to_stored_json(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

Json parse_json_text(std::string_view text) {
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

Json read_json_file(const std::filesystem::path& path) {
  return parse_json_text(read_file(path));
}

}  // namespace pavix
