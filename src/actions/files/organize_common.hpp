// What the organizing actions share: which files they sort, the category tables, the one way a
// file is put into its folder, and the result they all report.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "actions/common/file_batch.hpp"
#include "engine/action_result.hpp"
#include "util/json.hpp"

namespace pavix {

class ActionSettings;
class StateManager;

namespace organize {

// The source folder setting with its two aliases: `source_folder` when non-empty, else `source`
// when non-empty, else `folder` when present (even empty), else the default.
std::string source_folder_setting(const ActionSettings& settings, std::string_view fallback);

// "<label> does not exist: <path>" or "<label> is not a folder: <path>"; nothing for a folder.
std::optional<std::string> folder_problem(const std::filesystem::path& folder,
                                          std::string_view label);

// Why `name` cannot name a sub-folder of the base (empty, "." or "..", or holding "/" or a NUL
// character, any of which would leave the base); nothing when it can. `what` starts the message.
std::optional<std::string> folder_name_problem(std::string_view what, const std::string& name);

// The files an organizing action sorts: the previous step's files when it hands any on, else
// the regular files below the resolved source folder that match the patterns.
struct FilesToOrganize {
  std::vector<std::filesystem::path> files;
  std::filesystem::path source_folder;  // resolved; empty for the previous step's files
  bool from_previous = false;
  std::optional<std::string> error;  // a missing source, or one that is not a folder
};
FilesToOrganize files_to_organize(const ActionSettings& settings, const std::string& folder_text,
                                  const std::string& patterns);

// A file's extension as the categories compare it: its last suffix with the dot, lower-cased
// ("photo.JPG": ".jpg", "archive.tar.gz": ".gz", "README": "").
std::string extension_of(const std::filesystem::path& file);

// Categories in their order, each with its extensions; the first category listing an
// extension wins.
class CategoryTable {
 public:
  struct Row {
    const char* name;
    std::vector<const char*> extensions;
  };
  CategoryTable() = default;
  explicit CategoryTable(const std::vector<Row>& rows);

  void add(const std::string& name, const std::vector<std::string>& extensions);
  // The category of a lower-cased extension; nothing when none lists it.
  const std::string* find(const std::string& extension) const;

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> by_extension_;
};

// Puts files into folders: under their own name, or the next free name when that is taken (an
// existing file is never replaced); moves are recorded for undo, copies keep times and
// permission bits. A file already lying in its folder stays there untouched, so that running an
// action again over its own output changes nothing.
class FilePlacer {
 public:
  FilePlacer(StateManager& state, bool move) : state_(state), move_(move) {}

  struct Placed {
    std::filesystem::path path;  // where the file (or its copy) is
    bool already_there = false;
  };
  // Creates `folder` with its parents when missing. Throws on failure.
  Placed place(const std::filesystem::path& file, const std::filesystem::path& folder);

 private:
  using FolderId = std::pair<dev_t, ino_t>;
  // The identity of a folder, looked up once per folder.
  std::optional<FolderId> folder_id(const std::filesystem::path& folder);

  StateManager& state_;
  bool move_;
  std::map<std::filesystem::path, std::optional<FolderId>> folders_;
};

// The outcome of one organizing run: the files organised (as records), those left where they
// are (no category or no pattern), and those that failed (logged as "Failed to organize ...").
class OrganizeOutcome {
 public:
  // `left_key` names the files left alone ("uncategorized", "unmatched"); empty when the action
  // leaves none.
  explicit OrganizeOutcome(std::string left_key = {}) : left_key_(std::move(left_key)) {}

  void organized(Json record) { batch_.done(std::move(record)); }
  void left(const std::filesystem::path& file) { left_.push_back(file.filename().string()); }
  void failed(const std::filesystem::path& file, const std::exception& error) {
    batch_.failed(file, "organize", error);
  }
  // Between two files: whether the loop ends here (FileBatch::should_stop).
  bool should_stop() { return batch_.should_stop(); }

  // "Organized N files <how>[, U <left_key>][, F failed][, stopped: <why>]", success when
  // nothing failed and the loop was not stopped; data {organized, <extra...>, <left_key>,
  // failed, files, <left_key>_files, failed_files[, interrupted]}.
  ActionResult result(std::string_view how, const Json& extra = Json::object()) const;

 private:
  FileBatch batch_;
  std::string left_key_;
  std::vector<std::string> left_;
};

// The data of a run that found nothing: {organized: 0, files: []}.
Json nothing_found();

}  // namespace organize
}  // namespace pavix
