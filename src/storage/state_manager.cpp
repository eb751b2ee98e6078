#include "storage/state_manager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "storage/own_files.hpp"
#include "storage/workflow_store.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/stored_json.hpp"
#include "util/system_error.hpp"
#include "util/time_text.hpp"

// Journal lines are compact JSON objects, one change each, told apart by "op":
//   {"op":"processed","entry":{...}}          a processed-file entry was appended
//   {"op":"clear"}                            the processed files were emptied
//   {"op":"execution","record":{...}}         an execution record was appended
//   {"op":"start","id":...,"started_at":...}  an execution entry was (re)started
//   {"op":"track","id":...,"operation":{...}} an operation was appended to an execution
// Replaying a journal on a state it was already folded into changes nothing (a path already
// there, or a record or operation identical to one already there, is passed over; a start
// empties its entry, and the tracks that follow it fill it again), so a journal that still
// holds folded lines after a crash between writing the state file and emptying the journal is
// harmless. The history cap is applied at each appended record, as in memory, so that this
// also holds when the journal holds more records than the history keeps.

namespace pavix {
namespace fs = std::filesystem;
namespace {

using PathSet = std::unordered_set<std::string>;

// Holds a flock on the journal for one scope.
class JournalLock {
 public:
  JournalLock(int fd, int operation, const fs::path& path) : fd_(fd) {
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) throw Error(system_failure_text("lock", path, errno));
    }
  }
  ~JournalLock() { ::flock(fd_, LOCK_UN); }
  JournalLock(const JournalLock&) = delete;
  JournalLock& operator=(const JournalLock&) = delete;

 private:
  int fd_;
};

// Reads fd from offset 0 to its end; returns 0 or the errno of the failed read.
int read_to_end(int fd, std::string& out) {
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

std::string read_journal(int fd, const fs::path& path) {
  std::string text;
  if (int err = read_to_end(fd, text)) throw Error(system_failure_text("read", path, err));
  return text;
}

// Made absolute with symbolic links resolved, like realpath; a missing tail is kept as given.
std::string resolve_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Json fresh_state(const std::string& workflow_id, const std::string& created_at) {
  Json state = Json::object();
  state["workflow_id"] = workflow_id;
  state["processed_files"] = Json::array();
  state["execution_history"] = Json::array();
  state["created_at"] = created_at;
  state["last_updated"] = created_at;
  return state;
}

// Throws Error when a parsed file cannot serve as a state object; fills in missing lists.
void check_state_shape(Json& state) {
  if (!state.is_object()) throw Error("state file does not hold a JSON object");
  for (const char* key : {"processed_files", "execution_history"}) {
    auto it = state.find(key);
    if (it == state.end()) {
      state[key] = Json::array();
    } else if (!it->is_array()) {
      throw Error(fmt::format("'{}' in the state file is not a list", key));
    }
  }
  auto it = state.find("file_operations");
  if (it != state.end() && !it->is_object()) {
    throw Error("'file_operations' in the state file is not an object");
  }
}

const std::string* path_of_entry(const Json& entry) {
  if (entry.is_string()) return &entry.get_ref<const std::string&>();
  if (entry.is_object()) {
    auto it = entry.find("path");
    if (it != entry.end() && it->is_string()) return &it->get_ref<const std::string&>();
  }
  return nullptr;
}

PathSet index_paths(const Json& state) {
  PathSet paths;
  const Json& entries = state.at("processed_files");
  paths.reserve(entries.size());
  for (const Json& entry : entries) {
    if (const std::string* path = path_of_entry(entry)) paths.insert(*path);
  }
  return paths;
}

void cap_history(Json& history) {
  constexpr std::size_t kMax = StateManager::kMaxExecutionHistory;
  if (history.size() > kMax) {
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(history.size() - kMax));
  }
}

// The execution entry of `id` when it is usable (an object with an operation list).
Json* execution_entry(Json& state, const std::string& id) {
  auto ops = state.find("file_operations");
  if (ops == state.end() || !ops->is_object()) return nullptr;
  auto entry = ops->find(id);
  if (entry == ops->end() || !entry->is_object()) return nullptr;
  auto list = entry->find("operations");
  if (list == entry->end() || !list->is_array()) return nullptr;
  return &*entry;
}

Json& start_execution(Json& state, const std::string& id, const Json& started_at) {
  Json entry = Json::object();
  entry["started_at"] = started_at;
  entry["operations"] = Json::array();
  Json& executions = state["file_operations"];
  if (!executions.is_object()) executions = Json::object();
  Json& slot = executions[id];
  slot = std::move(entry);
  return slot;
}

// Applies one journal change. Returns false when it was already part of the state.
bool apply_change(Json& state, PathSet& paths, const Json& change) {
  const std::string& op = change.at("op").get_ref<const std::string&>();
  if (op == "processed") {
    const Json& entry = change.at("entry");
    const std::string& path = entry.at("path").get_ref<const std::string&>();
    if (paths.count(path)) return false;
    state["processed_files"].push_back(entry);
    paths.insert(path);
    return true;
  }
  if (op == "clear") {
    state["processed_files"] = Json::array();
    paths.clear();
    return true;
  }
  if (op == "execution") {
    const Json& record = change.at("record");
    Json& history = state["execution_history"];
    for (const Json& existing : history) {
      if (existing == record) return false;
    }
    history.push_back(record);
    cap_history(history);
    return true;
  }
  if (op == "start") {
    start_execution(state, change.at("id").get_ref<const std::string&>(), change.at("started_at"));
    return true;
  }
  if (op == "track") {
    const std::string& id = change.at("id").get_ref<const std::string&>();
    const Json& operation = change.at("operation");
    Json* entry = execution_entry(state, id);
    if (!entry) {
      // The entry's start line always comes first; this only happens when the state file lost
      // it meanwhile (replaced as damaged, or removed).
      auto stamp = operation.find("timestamp");
      entry = &start_execution(state, id, stamp != operation.end() ? *stamp : Json(""));
    }
    Json& operations = (*entry)["operations"];
    for (const Json& existing : operations) {
      if (existing == operation) return false;
    }
    operations.push_back(operation);
    return true;
  }
  throw Error(fmt::format("unknown change '{}'", op));
}

// Applies the complete lines of a journal to a state. An unterminated last line is still being
// written, or was cut short by a crash, and is ignored.
void replay_journal(std::string_view journal, const fs::path& journal_path, Json& state,
                    PathSet& paths) {
  std::size_t start = 0;
  for (std::size_t end; (end = journal.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string_view line = journal.substr(start, end - start);
    if (line.empty()) continue;
    try {
      apply_change(state, paths, parse_json_text(line));
    } catch (const std::exception& e) {
      logger().warning("Skipped unusable line in {}: {}", journal_path.string(), e.what());
    }
  }
}

struct DiskState {
  enum class Kind { missing, loaded, damaged };
  Kind kind = Kind::missing;
  Json state;
  std::string error;
};

// Failures that say nothing about the file itself.
bool is_transient(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == EAGAIN;
}

// Reads and checks the state file. Missing and damaged (unreadable, not JSON, not a state
// object) files are told apart in the result; transient failures are thrown, so that a good
// file is never taken for a damaged one.
DiskState read_disk_state(const fs::path& path) {
  DiskState result;
  int fd = open_own_file(path, O_RDONLY);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return result;
    if (is_transient(err)) throw Error(system_failure_text("read", path, err));
    result.kind = DiskState::Kind::damaged;
    result.error = system_failure_text("read", path, err);
    return result;
  }
  std::string text;
  int err = read_to_end(fd, text);
  ::close(fd);
  if (err) {
    if (is_transient(err)) throw Error(system_failure_text("read", path, err));
    result.kind = DiskState::Kind::damaged;
    result.error = system_failure_text("read", path, err);
    return result;
  }
  try {
    result.state = parse_json_text(text);
    check_state_shape(result.state);
    result.kind = DiskState::Kind::loaded;
  } catch (const Error& e) {
    result.kind = DiskState::Kind::damaged;
    result.error = e.what();
    result.state = Json();
  }
  return result;
}

std::string text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

Json change_of(const char* op) {
  Json change = Json::object();
  change["op"] = op;
  return change;
}

}  // namespace

namespace {
constexpr std::string_view kStateFileSuffix = "_state.json";
}  // namespace

std::string StateManager::state_file_name(std::string_view workflow_id) {
  return std::string(workflow_id) + std::string(kStateFileSuffix);
}

std::optional<std::string> StateManager::workflow_of_state_file(std::string_view file_name) {
  if (file_name.size() <= kStateFileSuffix.size() || !file_name.ends_with(kStateFileSuffix)) {
    return std::nullopt;
  }
  return std::string(file_name.substr(0, file_name.size() - kStateFileSuffix.size()));
}

StateManager::StateManager(std::string workflow_id) : workflow_id_(std::move(workflow_id)) {
  check_workflow_id(workflow_id_);
  fs::path dir = get_state_dir();
  state_file_ = dir / state_file_name(workflow_id_);
  journal_file_ = dir / (workflow_id_ + "_state.journal");
  load();
}

StateManager::~StateManager() {
  if (dirty_) {
    try {
      save();
    } catch (...) {
      // save() reports its own failures; nothing may leave a destructor.
    }
  }
  if (journal_fd_ >= 0) ::close(journal_fd_);
}

void StateManager::load() {
  // The shared lock keeps a fold from replacing the file and emptying the journal between
  // the two reads. Without a journal there is nothing to replay, and no file is created yet.
  journal_fd_ = open_own_file(journal_file_, O_RDWR | O_APPEND);
  if (journal_fd_ < 0 && errno != ENOENT) {
    logger().error("Error loading state: {}", system_failure_text("open", journal_file_, errno));
  }
  std::optional<JournalLock> lock;
  if (journal_fd_ >= 0) {
    try {
      lock.emplace(journal_fd_, LOCK_SH, journal_file_);
    } catch (const Error& e) {
      logger().error("Error loading state: {}", e.what());
    }
  }

  DiskState disk;
  try {
    disk = read_disk_state(state_file_);
  } catch (const Error& e) {
    disk.kind = DiskState::Kind::damaged;
    disk.error = e.what();
  }
  if (disk.kind == DiskState::Kind::loaded) {
    state_ = std::move(disk.state);
    logger().debug("Loaded state for workflow '{}'", workflow_id_);
  } else {
    if (disk.kind == DiskState::Kind::damaged)
      logger().error("Error loading state: {}", disk.error);
    fresh_created_at_ = iso_now();
    state_ = fresh_state(workflow_id_, fresh_created_at_);
  }
  processed_paths_ = index_paths(state_);

  if (journal_fd_ >= 0) {
    try {
      replay_journal(read_journal(journal_fd_, journal_file_), journal_file_, state_,
                     processed_paths_);
    } catch (const Error& e) {
      logger().error("Error loading state: {}", e.what());
    }
  }
}

void StateManager::open_journal() {
  if (journal_fd_ >= 0) return;
  journal_fd_ = open_own_file(journal_file_, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (journal_fd_ < 0) throw Error(system_failure_text("open", journal_file_, errno));
}

void StateManager::record(Json change) {
  apply_change(state_, processed_paths_, change);
  dirty_ = true;
  unjournaled_ += change.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  unjournaled_ += '\n';
  try {
    append_pending_lines();
  } catch (const std::exception& e) {
    logger().error("Error saving state: {}", e.what());
  }
}

void StateManager::append_pending_lines() {
  open_journal();
  JournalLock lock(journal_fd_, LOCK_SH, journal_file_);
  // A writer that died in the middle of a line left it unterminated: start on a line of our
  // own, so that only the broken line is lost.
  std::string buffer;
  struct stat st {};
  char last = '\n';
  if (::fstat(journal_fd_, &st) == 0 && st.st_size > 0 &&
      ::pread(journal_fd_, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    buffer += '\n';
  }
  const std::size_t prefix = buffer.size();
  buffer += unjournaled_;

  std::size_t written = 0;
  while (written < buffer.size()) {
    ssize_t n = ::write(journal_fd_, buffer.data() + written, buffer.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Lines written whole are in the journal; the rest waits for the next append or fold.
      std::size_t done = written > prefix ? written - prefix : 0;
      std::size_t line_end = std::string_view(unjournaled_).substr(0, done).rfind('\n');
      unjournaled_.erase(0, line_end == std::string::npos ? 0 : line_end + 1);
      throw Error(system_failure_text("write", journal_file_, err));
    }
    written += static_cast<std::size_t>(n);
  }
  unjournaled_.clear();
}

void StateManager::save() {
  try {
    fold();
  } catch (const std::exception& e) {
    logger().error("Error saving state: {}", e.what());
  }
}

void StateManager::fold() {
  open_journal();
  JournalLock lock(journal_fd_, LOCK_EX, journal_file_);

  DiskState disk = read_disk_state(state_file_);
  Json merged;
  if (disk.kind == DiskState::Kind::loaded) {
    merged = std::move(disk.state);
  } else if (disk.kind == DiskState::Kind::damaged) {
    fs::path kept = set_aside_damaged(state_file_);
    logger().warning("Damaged state file ({}) kept as {}", disk.error, kept.string());
    // What this process holds in memory is the best surviving copy; replaying the journal on
    // it again adds only what others recorded.
    merged = state_;
  } else {
    merged = fresh_state(workflow_id_, fresh_created_at_.empty() ? iso_now() : fresh_created_at_);
  }
  PathSet paths = index_paths(merged);

  std::string journal = read_journal(journal_fd_, journal_file_);
  const bool journal_has_data = !journal.empty();
  // Under the exclusive lock nobody is writing: an unterminated tail is a dead writer's.
  std::size_t line_end = journal.rfind('\n');
  journal.resize(line_end == std::string::npos ? 0 : line_end + 1);
  journal += unjournaled_;
  replay_journal(journal, journal_file_, merged, paths);

  cap_history(merged["execution_history"]);
  merged["last_updated"] = iso_now();
  write_file_atomically(state_file_, to_stored_json(merged));

  state_ = std::move(merged);
  processed_paths_ = std::move(paths);
  unjournaled_.clear();
  fresh_created_at_.clear();
  dirty_ = false;

  if (journal_has_data && ::ftruncate(journal_fd_, 0) != 0) {
    // The state file is written; replaying the lines again later adds nothing.
    logger().error("Error saving state: {}", system_failure_text("empty", journal_file_, errno));
  }
  logger().debug("Saved state for workflow '{}'", workflow_id_);
}

bool StateManager::is_file_processed(const fs::path& path) const {
  return processed_paths_.count(resolve_path(path)) > 0;
}

void StateManager::mark_file_processed(const fs::path& path, const Json& metadata) {
  std::string resolved = resolve_path(path);
  if (processed_paths_.count(resolved)) {
    logger().debug("File already marked as processed: {}", resolved);
    return;
  }
  Json entry = Json::object();
  entry["path"] = resolved;
  entry["processed_at"] = iso_now();
  entry["metadata"] = metadata.is_null() ? Json::object() : metadata;
  Json change = change_of("processed");
  change["entry"] = std::move(entry);
  record(std::move(change));
  logger().info("Marked file as processed: {}", resolved);
}

std::vector<std::string> StateManager::get_unprocessed_files(
    const std::vector<std::string>& paths) const {
  std::vector<std::string> unprocessed;
  for (const std::string& path : paths) {
    if (!is_file_processed(path)) unprocessed.push_back(path);
  }
  return unprocessed;
}

std::size_t StateManager::get_processed_file_count() const {
  return state_.at("processed_files").size();
}

void StateManager::clear_processed_files() {
  record(change_of("clear"));
  logger().warning("Cleared all processed files for workflow '{}'", workflow_id_);
}

void StateManager::add_execution_record(std::string_view status, std::string_view message,
                                        const Json& details) {
  Json entry = Json::object();
  entry["timestamp"] = iso_now();
  entry["status"] = status;
  entry["message"] = message;
  entry["details"] = details.is_null() ? Json::object() : details;
  Json change = change_of("execution");
  change["record"] = std::move(entry);
  record(std::move(change));
  logger().info("Added execution record: {} - {}", status, message);
}

Json StateManager::get_execution_history(std::size_t limit) const {
  const Json& history = state_.at("execution_history");
  std::size_t from = history.size() > limit ? history.size() - limit : 0;
  Json newest = Json::array();
  for (std::size_t i = from; i < history.size(); ++i) newest.push_back(history[i]);
  return newest;
}

Json StateManager::get_state_summary() const {
  auto value_or_null = [this](const char* key) {
    auto it = state_.find(key);
    return it == state_.end() ? Json() : *it;
  };
  Json summary = Json::object();
  auto id = state_.find("workflow_id");
  summary["workflow_id"] = id != state_.end() ? *id : Json(workflow_id_);
  summary["processed_file_count"] = get_processed_file_count();
  summary["execution_count"] = state_.at("execution_history").size();
  summary["created_at"] = value_or_null("created_at");
  summary["last_updated"] = value_or_null("last_updated");
  return summary;
}

void StateManager::start_operation_tracking(const std::string& execution_id) {
  Json change = change_of("start");
  change["id"] = execution_id;
  change["started_at"] = iso_now();
  record(std::move(change));
}

void StateManager::track_file_operation(const std::string& execution_id, Json operation) {
  if (!operation.is_object()) throw Error("A tracked file operation must be a JSON object");
  if (!execution_entry(state_, execution_id)) start_operation_tracking(execution_id);
  operation["timestamp"] = iso_now();
  std::string type = text_field(operation, "type");
  std::string source = text_field(operation, "source");
  Json change = change_of("track");
  change["id"] = execution_id;
  change["operation"] = std::move(operation);
  record(std::move(change));
  logger().debug("Tracked operation: {} - {}", type, source);
}

std::optional<std::string> StateManager::get_last_execution_id() const {
  auto executions = state_.find("file_operations");
  if (executions == state_.end() || !executions->is_object()) return std::nullopt;
  std::optional<std::string> last;
  std::string last_started;
  for (const auto& [id, entry] : executions->items()) {
    std::string started;
    if (entry.is_object()) {
      auto it = entry.find("started_at");
      if (it != entry.end() && it->is_string()) started = it->get<std::string>();
    }
    if (!last || started > last_started) {
      last = id;
      last_started = std::move(started);
    }
  }
  return last;
}

Json StateManager::get_operations(const std::string& execution_id) const {
  auto executions = state_.find("file_operations");
  if (executions == state_.end() || !executions->is_object()) return Json::array();
  auto entry = executions->find(execution_id);
  if (entry == executions->end() || !entry->is_object()) return Json::array();
  auto operations = entry->find("operations");
  if (operations == entry->end() || !operations->is_array()) return Json::array();
  return *operations;
}

}  // namespace pavix
