// What the batch actions share: the two settings each requires, and the files it walks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

class ActionSettings;

inline constexpr std::string_view kFolderAndOperationRequired =
    "input_folder and operation are required";

struct BatchInputs {
  std::string input_folder;
  std::string operation;
  bool complete() const { return !input_folder.empty() && !operation.empty(); }
};
BatchInputs batch_inputs(const ActionSettings& settings);

// "Folder does not exist: <path>".
std::string missing_folder_message(const std::filesystem::path& folder);

// The regular files lying directly in the folder, in listing order; symbolic links are left
// alone, and so are pavix's own folders.
std::vector<std::filesystem::path> regular_files_in(const std::filesystem::path& folder);

// The regular files in the folder itself matching the comma-separated patterns, pattern by
// pattern, each file once however many patterns match it (two workers on one file would spoil
// it). Throws pavix::Error for an empty piece of the pattern list.
std::vector<std::filesystem::path> matching_files(const std::filesystem::path& folder,
                                                  std::string_view patterns);

}  // namespace pavix
