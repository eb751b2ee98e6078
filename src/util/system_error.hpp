// The system's own words for a failed call, in the one form every message uses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pavix {

// The system's reason for an errno value ("No such file or directory").
std::string system_error_text(int err);

// "cannot <what> <path>: <reason>".
std::string system_failure_text(std::string_view what, const std::filesystem::path& path, int err);

// Throws pavix::Error with system_failure_text.
[[noreturn]] void throw_system_failure(std::string_view what, const std::filesystem::path& path,
                                       int err);

}  // namespace pavix
