// A fresh temporary folder used as HOME, removed again when the test ends.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <string>

namespace pavix::testing {

class TempHome {
 public:
  // Creates a new folder under the system's temporary folder and points $HOME at it.
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path pavix_dir() const { return path_ / ".pavix"; }

 private:
  std::filesystem::path path_;
  std::string previous_home_;
};

// Writes text to a file, creating its folders.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// The regular files below a folder, by path relative to it, with their contents; empty when the
// folder does not exist.
std::map<std::string, std::string> files_below(const std::filesystem::path& root);

// Sets a file's access and modification times to `when` (seconds since the epoch), without
// following a symbolic link.
void set_file_time(const std::filesystem::path& path, std::time_t when);

}  // namespace pavix::testing
