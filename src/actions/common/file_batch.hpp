// The outcome of a file-by-file action: the files it handled and those that failed (each
// failure logged, the others going on), and the result every such action returns:
// "<Verb> N files[, M failed]" with the counts and both lists in its data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_result.hpp"
#include "util/json.hpp"

namespace pavix {

class FileBatch {
 public:
  FileBatch();

  void done(const std::filesystem::path& file);
  // A file done, listed as a record rather than its path ({"old": ..., "new": ...}).
  void done(Json record);
  // Logs "Failed to <verb> <file>: <error>" and lists the file as failed.
  void failed(const std::filesystem::path& file, std::string_view verb, std::string_view error);

  std::size_t done_count() const { return done_.size(); }
  std::size_t failed_count() const { return failed_.size(); }
  const Json& done_files() const { return done_; }
  const std::vector<std::string>& failed_files() const { return failed_; }

  // "<verb> N files", with ", M failed" when any did.
  std::string message(std::string_view verb) const;

  // Success when nothing failed; data {<count_key>: N, "failed": M, "files": [done...],
  // "failed_files": [failed...]}.
  ActionResult result(std::string_view verb, std::string_view count_key) const;

 private:
  Json done_;
  std::vector<std::string> failed_;
};

}  // namespace pavix
