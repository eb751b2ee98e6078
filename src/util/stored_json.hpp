// The one stored form of every JSON file the tool writes: two-space indent, ": " between key
// and value, insertion order, non-ASCII escaped as \uXXXX, invalid UTF-8 replaced, no final
// line break.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/json_fwd.hpp"

namespace pavix {

std::string to_stored_json(const Json& value);

// Parses JSON text; throws pavix::Error with the parser's message on malformed input.
Json parse_json_text(std::string_view text);

// Reads and parses a file; throws pavix::Error naming the problem.
Json read_json_file(const std::filesystem::path& path);

}  // namespace pavix
