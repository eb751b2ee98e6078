// Reading the JSON files that hold credentials (the settings file, the deployment settings).
#pragma once

#include <filesystem>
#include <string_view>

#include "util/json_fwd.hpp"

namespace pavix {

// Reads a file that must hold one JSON object. Throws pavix::Error naming the path and the
// problem; the message never quotes the file's content, so it is safe to log even when the
// file holds tokens.
Json read_settings_file(const std::filesystem::path& path);

// The same for a file's text already read; `path` names it in the error.
Json parse_settings_text(const std::filesystem::path& path, std::string_view text);

}  // namespace pavix
