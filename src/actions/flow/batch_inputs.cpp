/*
 * Builds the two settings every batch action needs and lists a folder's files. The listing is
 * either every regular file directly inside, or only those matching a comma-separated pattern
 * list, each file once.
 */
#include "actions/flow/batch_inputs.hpp"

#include <sys/stat.h>

#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "engine/action_settings.hpp"

namespace pavix {
namespace fs = std::filesystem;

BatchInputs batch_inputs(const ActionSettings& settings) {
  // Missing settings come back as empty strings, which makes complete() false.
  return BatchInputs{settings.get_string("input_folder"), settings.get_string("operation")};
}

std::string missing_folder_message(const fs::path& folder) {
  return "Folder does not exist: " + folder.string();
}

std::vector<fs::path> regular_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (auto& entry : glob_one_pattern(folder, "*")) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a regular file is left out. An entry
    // whose lstat fails is dropped.
    if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(std::move(entry));
  }
  return files;
}

std::vector<fs::path> matching_files(const fs::path& folder, std::string_view patterns) {
  return unique_regular_files(glob_with_patterns(folder, patterns));
}

}  // namespace pavix
