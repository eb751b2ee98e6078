// Where this process lives and where the user's things are.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pavix {

// The running executable, resolved through /proc/self/exe.
std::filesystem::path executable_path();

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path home_dir();

// The first executable file called `name` on $PATH, if any.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace pavix
