// The report files that actions write: written to the resolved output path (whose folder must
// exist) as write_output_file writes a file the user named: a regular file replaced through a
// temporary file and one rename, a named pipe or device written in place, a link never replaced.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/json_fwd.hpp"

namespace pavix {

// The JSON value indented by two spaces. Returns the path written. Throws pavix::Error.
std::filesystem::path write_json_report(std::string_view output_setting, const Json& content);

// Text as it stands. Returns the path written. Throws pavix::Error.
std::filesystem::path write_text_report(std::string_view output_setting, std::string_view text);

}  // namespace pavix
