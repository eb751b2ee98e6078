/*
 * Implements the ActionTest fixture and the tree helpers that tests use to compare folders. The
 * fixture holds one StateManager with a fixed execution id: run() hands a handler that state and
 * captures its standard output into out, and recorded_moves() later reads back the operations
 * stored under that same id. tree, exact_tree and tree_listing all walk a folder through
 * each_entry and describe it in different detail, while set_file_times and run_python prepare or
 * inspect files from outside.
 */
#include "support/action_test.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "storage/logger.hpp"
#include "support/action_runner.hpp"
#include "util/process_runner.hpp"

namespace pavix::testing {
namespace fs = std::filesystem;

// The execution id is fixed, so recorded_moves() finds exactly the operations the handlers stored
// during this test.
ActionTest::ActionTest(const std::string& workflow_id) : state(workflow_id) {
  logger().reopen_for_testing();
  state.current_execution_id = workflow_id + "_20250101_120000_00000000";
}

ActionTest::~ActionTest() {
  logger().reopen_for_testing();
}

// Every call reuses the same state, so operations and processed files add up across calls within
// one test.
ActionResult ActionTest::run(HandlerFunction handler, const Json& action) {
  return run_handler(handler, action, state, out);
}

std::vector<std::string> ActionTest::recorded_moves() {
  std::vector<std::string> moves;
  for (const Json& op : state.get_operations(state.current_execution_id)) {
    EXPECT_EQ(op["type"], "move");
    moves.push_back(fs::relative(op["source"].get<std::string>(), h).string() + " -> " +
                    fs::relative(op["destination"].get<std::string>(), h).string());
  }
  return moves;
}

std::string ActionTest::log() const {
  return read_text(home.pavix_dir() / "logs" / "pavix.log");
}

namespace {

enum class Kind { file, folder, link };

// Calls `f(relative, path, kind)` for every entry below `root`, without reading any file (a
// read would change its access time).
template <typename F>
void each_entry(const fs::path& root, F f) {
  // Links are not followed into, and because is_symlink is tested first, a link to a folder counts
  // as a link, not a folder.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    const Kind kind = it->is_symlink()     ? Kind::link
                      : it->is_directory() ? Kind::folder
                                           : Kind::file;
    f(relative, it->path(), kind);
  }
}

}  // namespace

// Folders get a trailing slash and no text, links their target after "-> ", and files their whole
// content, so two trees compare equal only if names, kinds, targets and contents match.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  each_entry(root, [&](const std::string& relative, const fs::path& path, Kind kind) {
    if (kind == Kind::link) {
      entries[relative] = "-> " + fs::read_symlink(path).string();
    } else if (kind == Kind::folder) {
      entries[relative + "/"] = "";
    } else {
      entries[relative] = read_text(path);
    }
  });
  return entries;
}

// lstat describes a link itself rather than its target; the access time is left out because tree()
// has just read every file.
std::map<std::string, std::string> exact_tree(const fs::path& root) {
  std::map<std::string, std::string> entries = tree(root);
  for (auto& [relative, text] : entries) {
    struct stat st {};
    ::lstat((root / relative).c_str(), &st);
    text += "|" + std::to_string(st.st_mode) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_nsec);
  }
  return entries;
}

// Names only, no contents; the sort keeps the listing independent of the order the directory
// returns entries in.
std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> entries;
  each_entry(root, [&](const std::string& relative, const fs::path& path, Kind kind) {
    if (kind == Kind::link) {
      entries.push_back(relative + " -> " + fs::read_symlink(path).string());
    } else {
      entries.push_back(kind == Kind::folder ? relative + "/" : relative);
    }
  });
  std::sort(entries.begin(), entries.end());
  return entries;
}

// AT_SYMLINK_NOFOLLOW sets the times of a link itself; the nanosecond parts are set to zero.
void set_file_times(const fs::path& path, std::time_t accessed, std::time_t modified) {
  const timespec times[2] = {{accessed, 0}, {modified, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the times of " + path.string());
}

// The script runs with python3 -c, the args follow it as its arguments; a nonzero exit throws with
// its standard error, and empty standard output gives a null Json instead of a parse error.
Json run_python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("python failed: " + result.err);
  return result.out.empty() ? Json() : Json::parse(result.out);
}

}  // namespace pavix::testing
