/*
 * Finds the running executable, the user's home folder and programs on the search path, from
 * process information and the environment.
 */
#include "util/process_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pavix {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path instead of an error.
  return ec ? std::filesystem::path() : path;
}

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  // A name holding a slash is a path, so it is not looked up on PATH.
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path_env = std::getenv("PATH");
  // Without PATH, a fixed list of the usual folders is searched.
  std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // Empty entries, as in "a::b" or from a leading colon, are skipped instead of being taken as
    // the current folder.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace pavix
