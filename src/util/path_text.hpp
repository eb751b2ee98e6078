// A file-system path as stored text, and back, losslessly. A path is bytes; stored JSON is
// Unicode. A path that is valid UTF-8 is stored unchanged; any other path (and one that happens
// to begin with a double quote) is stored quoted: between double quotes, with every byte that
// is not part of valid UTF-8 written as \xHH and backslashes and double quotes escaped with a
// backslash. Absolute paths never begin with a double quote, so the two forms never meet.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pavix {

std::string path_to_stored_text(const std::filesystem::path& path);

// The path a stored text stands for. A quoted text that is not a well-formed escape is taken
// as it stands.
std::filesystem::path path_from_stored_text(std::string_view text);

}  // namespace pavix
