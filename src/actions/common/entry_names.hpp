// Names that come from outside (the folders of a plan the AI service made, the file names it
// proposes, categories) and are to name one entry inside a folder the action works in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavix {

// Why `name` cannot name one entry inside a folder: empty, "." or "..", holding a "/" (an
// absolute path, or one that reaches into another folder), a NUL or another control character;
// nothing when it can. The reason reads after "it is" / "it": "empty", "holds a '/'".
std::optional<std::string> entry_name_problem(std::string_view name);

enum class EntryKind { missing, plain_folder, other };

// What lies at `path` itself, a symbolic link not followed: nothing, a folder, or anything else
// (a link, even to a folder, a file, a FIFO).
EntryKind entry_kind(const std::filesystem::path& path);

}  // namespace pavix
