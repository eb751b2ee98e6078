/*
 * Both writers resolve the output setting to a path and write through write_output_file, returning
 * that path; the JSON writer first turns the value into stored JSON text and hands it to the text
 * writer.
 */
#include "actions/common/report_file.hpp"

#include "actions/common/path_helpers.hpp"
#include "util/file_io.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace fs = std::filesystem;

fs::path write_text_report(std::string_view output_setting, std::string_view text) {
  fs::path path = resolve_path(output_setting);
  write_output_file(path, text);
  return path;
}

fs::path write_json_report(std::string_view output_setting, const Json& content) {
  return write_text_report(output_setting, to_stored_json(content));
}

}  // namespace pavix
