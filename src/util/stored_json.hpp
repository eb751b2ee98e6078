// The one stored form of every JSON file the tool writes: two-space indent, ": " between key
// and value, insertion order, non-ASCII escaped as \uXXXX, invalid UTF-8 replaced, no final
// line break. And the one way JSON from outside is read: workflow, state and settings files,
// imported files and replies are refused beyond a nesting depth and a size that no real file
// comes near, so that a crafted file cannot exhaust the stack or the memory of whatever walks
// it afterwards.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_fwd.hpp"

namespace pavix {

inline constexpr std::size_t kMaxJsonDepth = 256;
inline constexpr std::size_t kMaxJsonBytes = std::size_t{64} << 20;

std::string to_stored_json(const Json& value);

// Parses JSON text; throws pavix::Error with the parser's message on malformed input, and when
// the text is larger than kMaxJsonBytes or nests arrays and objects deeper than kMaxJsonDepth.
// The message never quotes the text.
Json parse_json_text(std::string_view text);

// The same, giving nothing instead of throwing (replies that may or may not be JSON).
std::optional<Json> try_parse_json_text(std::string_view text);

// Throws pavix::Error when the text is beyond the size or depth limit, for readers with a parse
// of their own.
void check_json_limits(std::string_view text);

// Reads and parses a file; throws pavix::Error naming the problem. A file larger than
// kMaxJsonBytes is refused before it is read.
Json read_json_file(const std::filesystem::path& path);

}  // namespace pavix
