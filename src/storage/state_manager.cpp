#include "storage/state_manager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "util/path_text.hpp"
#include "util/stored_json.hpp"
#include "util/system_error.hpp"
#include "util/test_hooks.hpp"
#include "util/time_text.hpp"

// Journal lines are compact JSON objects, one change each, told apart by "op":
//   {"op":"processed","entry":{...}}          a processed-file entry was appended
//   {"op":"clear"}                            the processed files were emptied
//   {"op":"execution","record":{...}}         an execution record was appended
//   {"op":"start","id":...,"started_at":...}  an execution entry was (re)started
//   {"op":"track","id":...,"operation":{...}} an operation was appended to an execution (for a
//                                             move: the move happened, confirming its intent)
//   {"op":"move-intent","id":...,"operation":{...},"temporary":...}
//                                             a file is about to be moved (journaled before the
//                                             rename)
//   {"op":"move-withdraw","id":...,"destination":...} that move did not happen
//   {"op":"pending","batch":...,"entry":{...}} a pending mark was made in a batch
//   {"op":"intent","batch":...,"target":...,"temporary":...}
//                                             an output of the batch's consumer is about to be
//                                             renamed into place (journaled durably)
//   {"op":"withdraw","batch":...,"temporary":...} that rename failed
//   {"op":"commit","batch":...}               the batch's marks became processed entries
//   {"op":"drop","batch":...}                 the batch's marks were dropped
// Replaying a journal on a state it was already folded into changes nothing (a path already
// there, or a record or operation identical to one already there, is passed over; a start
// empties its entry, and the tracks that follow it fill it again), so a journal that still
// holds folded lines after a crash between writing the state file and emptying the journal is
// harmless; so is replaying a batch with its commit again (its entries are there already), and
// a move intent with its confirmation or withdrawal. The
// history cap is applied at each appended record, as in memory, so that this
// also holds when the journal holds more records than the history keeps.

namespace pavix {
namespace fs = std::filesystem;
namespace {

using PathSet = std::unordered_set<std::string>;
using TrackedIndex = std::unordered_map<std::string, std::unordered_set<std::string>>;

// What a state holds, indexed beside it, and the journal's open batches and move intents: the
// parts of a state that a change reaches.
struct StateParts {
  Json& state;
  PathSet& paths;
  PendingBatches& batches;
  OpenMoves& moves;
  TrackedIndex& tracked;
};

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
// In its stored form, so that a name that is not UTF-8 is kept byte for byte.
std::string resolve_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  std::string text = resolved.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return path_to_stored_text(text);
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

const std::string& text_at(const Json& object, const char* key) {
  return object.at(key).get_ref<const std::string&>();
}

bool add_processed_entry(Json& state, PathSet& paths, const Json& entry) {
  const std::string& path = text_at(entry, "path");
  if (paths.count(path)) return false;
  state["processed_files"].push_back(entry);
  paths.insert(path);
  return true;
}

// The compact text by which an operation is known in the index.
std::string operation_key(const Json& operation) {
  return operation.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The index of an execution's operations, made from its list when first needed.
std::unordered_set<std::string>& operation_index(TrackedIndex& tracked, const std::string& id,
                                                 const Json& operations) {
  auto [it, fresh] = tracked.try_emplace(id);
  if (fresh) {
    for (const Json& existing : operations) it->second.insert(operation_key(existing));
  }
  return it->second;
}

void close_open_move(OpenMoves& moves, const std::string& id, const std::string& destination) {
  auto execution = moves.find(id);
  if (execution == moves.end()) return;
  execution->second.erase(destination);
  if (execution->second.empty()) moves.erase(execution);
}

// Applies one journal change. Returns false when it was already part of the state.
bool apply_change(const StateParts& parts, const Json& change) {
  Json& state = parts.state;
  PathSet& paths = parts.paths;
  PendingBatches& batches = parts.batches;
  const std::string& op = text_at(change, "op");
  if (op == "processed") return add_processed_entry(state, paths, change.at("entry"));
  if (op == "pending") {
    PendingBatch& batch = batches[text_at(change, "batch")];
    const Json& entry = change.at("entry");
    if (!batch.paths.insert(text_at(entry, "path")).second) return false;
    batch.entries.push_back(entry);
    return true;
  }
  if (op == "intent") {
    batches[text_at(change, "batch")].intents.emplace_back(text_at(change, "target"),
                                                           text_at(change, "temporary"));
    return true;
  }
  if (op == "withdraw") {
    auto batch = batches.find(text_at(change, "batch"));
    if (batch == batches.end()) return false;
    const std::string& temporary = text_at(change, "temporary");
    std::erase_if(batch->second.intents,
                  [&](const auto& intent) { return intent.second == temporary; });
    return true;
  }
  if (op == "commit" || op == "drop") {
    auto batch = batches.find(text_at(change, "batch"));
    if (batch == batches.end()) return false;
    if (op == "commit") {
      for (const Json& entry : batch->second.entries) add_processed_entry(state, paths, entry);
    }
    batches.erase(batch);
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
    const std::string& id = text_at(change, "id");
    start_execution(state, id, change.at("started_at"));
    parts.tracked.erase(id);
    return true;
  }
  if (op == "track") {
    const std::string& id = text_at(change, "id");
    const Json& operation = change.at("operation");
    if (auto destination = operation.find("destination");
        destination != operation.end() && destination->is_string()) {
      close_open_move(parts.moves, id, destination->get_ref<const std::string&>());
    }
    Json* entry = execution_entry(state, id);
    if (!entry) {
      // The entry's start line always comes first; this only happens when the state file lost
      // it meanwhile (replaced as damaged, or removed).
      auto stamp = operation.find("timestamp");
      entry = &start_execution(state, id, stamp != operation.end() ? *stamp : Json(""));
      parts.tracked.erase(id);
    }
    Json& operations = (*entry)["operations"];
    if (!operation_index(parts.tracked, id, operations).insert(operation_key(operation)).second)
      return false;
    operations.push_back(operation);
    return true;
  }
  if (op == "move-intent") {
    const Json& operation = change.at("operation");
    parts.moves[text_at(change, "id")][text_at(operation, "destination")] =
        OpenMove{operation, text_at(change, "temporary")};
    return true;
  }
  if (op == "move-withdraw") {
    close_open_move(parts.moves, text_at(change, "id"), text_at(change, "destination"));
    return true;
  }
  throw Error(fmt::format("unknown change '{}'", op));
}

// Applies the complete lines of a journal to a state. An unterminated last line is still being
// written, or was cut short by a crash, and is ignored.
void replay_journal(std::string_view journal, const fs::path& journal_path,
                    const StateParts& parts) {
  std::size_t start = 0;
  for (std::size_t end; (end = journal.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string_view line = journal.substr(start, end - start);
    if (line.empty()) continue;
    try {
      apply_change(parts, parse_json_text(line));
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
constexpr std::string_view kJournalSuffix = "_state.journal";

std::string journal_name(std::string_view workflow_id) {
  return std::string(workflow_id) + std::string(kJournalSuffix);
}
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

std::vector<std::string> StateManager::workflows_with_state() {
  std::set<std::string> ids;
  const fs::path dir = get_state_dir();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::optional<std::string> id = workflow_of_state_file(name);
    if (!id && name.size() > kJournalSuffix.size() && name.ends_with(kJournalSuffix)) {
      id = name.substr(0, name.size() - kJournalSuffix.size());
    }
    if (id) ids.insert(std::move(*id));
  }
  return {ids.begin(), ids.end()};
}

fs::path StateManager::run_lock_file(std::string_view workflow_id) {
  check_workflow_id(workflow_id);
  return get_state_dir() / (std::string(workflow_id) + "_run.lock");
}

std::optional<fs::path> StateManager::set_aside(std::string_view workflow_id) {
  check_workflow_id(workflow_id);
  const fs::path dir = get_state_dir();
  std::optional<fs::path> moved;
  // The journal first: a state file without its journal is a consistent older state, a journal
  // without its state file is not.
  for (const std::string& name : {journal_name(workflow_id), state_file_name(workflow_id)}) {
    fs::path from = dir / name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    fs::path kept = rename_aside(from, "deleted");
    if (name == state_file_name(workflow_id)) moved = kept;
    logger().info("Set aside state {} as {}", from.string(), kept.string());
  }
  return moved;
}

StateManager::StateManager(std::string workflow_id) : workflow_id_(std::move(workflow_id)) {
  check_workflow_id(workflow_id_);
  fs::path dir = get_state_dir();
  state_file_ = dir / state_file_name(workflow_id_);
  journal_file_ = dir / journal_name(workflow_id_);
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
      replay_journal(read_journal(journal_fd_, journal_file_), journal_file_,
                     StateParts{state_, processed_paths_, batches_, moves_, tracked_});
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

bool StateManager::record(Json change) {
  apply_change(StateParts{state_, processed_paths_, batches_, moves_, tracked_}, change);
  dirty_ = true;
  unjournaled_ += change.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  unjournaled_ += '\n';
  try {
    append_unjournaled_lines();
    journal_error_.clear();
    return true;
  } catch (const std::exception& e) {
    ++journal_failures_;
    journal_error_ = e.what();
    logger().error("Error saving state: {}", e.what());
    return false;
  }
}

void StateManager::append_unjournaled_lines() {
  open_journal();
  JournalLock lock(journal_fd_, LOCK_SH, journal_file_);
  write_unjournaled_lines();
}

void StateManager::write_unjournaled_lines() {
  if (unjournaled_.empty()) return;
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

void StateManager::require_saved() {
  if (unjournaled_.empty()) return;
  try {
    append_unjournaled_lines();
    journal_error_.clear();
  } catch (const std::exception& e) {
    journal_error_ = e.what();
  }
  if (!unjournaled_.empty()) {
    throw Error(fmt::format("the state of workflow '{}' cannot be saved: {}", workflow_id_,
                            journal_error_));
  }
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

  // What could not be journaled before goes into the journal now, so that pending marks never
  // live in memory alone. When it still cannot be written, the state file takes it directly,
  // unless a batch stays open: its marks must stay out of the state file.
  bool flushed = true;
  try {
    write_unjournaled_lines();
  } catch (const std::exception& e) {
    flushed = false;
    journal_error_ = e.what();
  }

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
  PendingBatches batches;
  OpenMoves moves;
  TrackedIndex tracked;

  std::string journal = read_journal(journal_fd_, journal_file_);
  const bool journal_has_data = !journal.empty();
  // Under the exclusive lock nobody is writing: an unterminated tail is a dead writer's.
  std::size_t line_end = journal.rfind('\n');
  journal.resize(line_end == std::string::npos ? 0 : line_end + 1);
  if (!flushed) journal += unjournaled_;
  replay_journal(journal, journal_file_, StateParts{merged, paths, batches, moves, tracked});
  if (!flushed && !batches.empty()) {
    throw Error(fmt::format("pending marks cannot be journaled: {}", journal_error_));
  }

  cap_history(merged["execution_history"]);
  merged["last_updated"] = iso_now();
  write_file_atomically(state_file_, to_stored_json(merged));

  state_ = std::move(merged);
  processed_paths_ = std::move(paths);
  batches_ = std::move(batches);
  moves_ = std::move(moves);
  tracked_ = std::move(tracked);
  unjournaled_.clear();
  fresh_created_at_.clear();
  dirty_ = false;

  // A batch or a move intent still open keeps the whole journal: its lines must survive, and
  // replaying the folded lines again changes nothing.
  if (journal_has_data && batches_.empty() && moves_.empty() && ::ftruncate(journal_fd_, 0) != 0) {
    // The state file is written; replaying the lines again later adds nothing.
    logger().error("Error saving state: {}", system_failure_text("empty", journal_file_, errno));
  }
  logger().debug("Saved state for workflow '{}'", workflow_id_);
}

void StateManager::set_marking_batch(std::string batch) {
  if (!batch.empty()) own_batches_.insert(batch);
  marking_batch_ = std::move(batch);
}

void StateManager::set_consuming_batch(std::string batch) {
  consuming_batch_ = std::move(batch);
}

void StateManager::settle_batch(const std::string& batch, bool consumer_succeeded) {
  const bool placed = placed_batches_.erase(batch) > 0;
  own_batches_.erase(batch);
  auto open = batches_.find(batch);
  if (open == batches_.end()) return;
  const std::size_t marks = open->second.entries.size();
  const bool commit = consumer_succeeded || placed;
  crash_point("before-commit");
  Json change = change_of(commit ? "commit" : "drop");
  change["batch"] = batch;
  record(std::move(change));
  if (commit) {
    logger().info("Committed {} processed files of {}", marks, batch);
  } else {
    logger().warning(
        "Dropped {} pending processed marks of {}: the action that consumes them did not "
        "succeed, so those files will be read again",
        marks, batch);
  }
}

void StateManager::record_output_intent(const fs::path& target, const fs::path& temporary) {
  if (consuming_batch_.empty()) return;
  Json change = change_of("intent");
  change["batch"] = consuming_batch_;
  change["target"] = path_to_stored_text(target);
  change["temporary"] = path_to_stored_text(temporary);
  record(std::move(change));
  require_saved();
  // The marks of the batch and the intent must outlive a crash of the machine too, or the
  // output could be in place with nothing to say which inputs it holds.
  while (::fdatasync(journal_fd_) != 0) {
    if (errno != EINTR) {
      throw Error(fmt::format("the state of workflow '{}' cannot be saved: {}", workflow_id_,
                              system_failure_text("sync", journal_file_, errno)));
    }
  }
  crash_point("after-intent");
}

void StateManager::output_placed(const fs::path&) {
  if (consuming_batch_.empty()) return;
  placed_batches_.insert(consuming_batch_);
  crash_point("after-rename");
}

bool StateManager::output_abandoned(const fs::path& temporary) {
  if (consuming_batch_.empty()) return true;
  Json change = change_of("withdraw");
  change["batch"] = consuming_batch_;
  change["temporary"] = path_to_stored_text(temporary);
  return record(std::move(change)) && unjournaled_.empty();
}

void StateManager::settle_open_move(const std::string& execution_id, const OpenMove& move) {
  const fs::path source = path_from_stored_text(text_field(move.operation, "source"));
  const fs::path destination = path_from_stored_text(text_field(move.operation, "destination"));
  struct stat st {};
  const bool at_destination = ::lstat(destination.c_str(), &st) == 0;
  bool at_source = ::lstat(source.c_str(), &st) == 0;
  if (at_destination && at_source && same_file_content(source, destination)) {
    // Killed between putting a copy from another file system in place and removing the
    // original: the move is finished as it was meant to be.
    if (::unlink(source.c_str()) == 0) {
      at_source = false;
      logger().info("Finished the interrupted move of {} to {}", source.string(),
                    destination.string());
    }
  }
  if (at_destination && !at_source) {
    confirm_move(execution_id, move.operation);
    logger().warning("Recovered the move of {} to {} by an interrupted run: recorded for undo",
                     source.string(), destination.string());
  } else {
    withdraw_move(execution_id, move.operation);
    logger().info("The interrupted run {} had not moved {}", execution_id, source.string());
  }
  if (!move.temporary.empty()) {
    const fs::path leftover = path_from_stored_text(move.temporary);
    if (::unlink(leftover.c_str()) == 0) {
      logger().info("Removed the unfinished copy {} of an interrupted move", leftover.string());
    }
  }
}

void StateManager::recover_interrupted_runs() {
  std::vector<std::pair<std::string, OpenMove>> open_moves;
  for (const auto& [execution_id, moves] : moves_) {
    if (execution_id == current_execution_id) continue;
    for (const auto& [destination, move] : moves) open_moves.emplace_back(execution_id, move);
  }
  for (const auto& [execution_id, move] : open_moves) settle_open_move(execution_id, move);
  if (!open_moves.empty()) require_saved();

  std::vector<std::string> dead;
  for (const auto& [name, batch] : batches_) {
    if (!own_batches_.count(name)) dead.push_back(name);
  }
  for (const std::string& name : dead) {
    const PendingBatch& batch = batches_.at(name);
    const std::size_t marks = batch.entries.size();
    bool placed = false;
    std::vector<fs::path> leftovers;
    for (const auto& [target, temporary_text] : batch.intents) {
      fs::path temporary = path_from_stored_text(temporary_text);
      struct stat st {};
      if (::lstat(temporary.c_str(), &st) == 0) {
        leftovers.push_back(std::move(temporary));
      } else if (errno == ENOENT) {
        // Gone: it was renamed over its target before the run died.
        placed = true;
      }
    }
    Json change = change_of(placed ? "commit" : "drop");
    change["batch"] = name;
    record(std::move(change));
    // The decision must be on disk before the leftovers go: without them, the next look would
    // take the output for one that was put in place.
    require_saved();
    for (const fs::path& leftover : leftovers) {
      if (::unlink(leftover.c_str()) == 0) {
        logger().info("Removed the unfinished output {} of an interrupted run", leftover.string());
      }
    }
    if (placed) {
      logger().warning(
          "Recovered interrupted run {}: its output was put in place, so its {} processed marks "
          "are committed",
          name, marks);
    } else {
      logger().warning(
          "Recovered interrupted run {}: its output was never put in place, so its {} pending "
          "processed marks are dropped and those files will be read again",
          name, marks);
    }
  }
  if (!dead.empty() || !open_moves.empty()) save();
}

bool StateManager::is_known(const std::string& resolved) const {
  if (processed_paths_.count(resolved)) return true;
  for (const std::string& name : own_batches_) {
    auto batch = batches_.find(name);
    if (batch != batches_.end() && batch->second.paths.count(resolved)) return true;
  }
  return false;
}

bool StateManager::is_file_processed(const fs::path& path) const {
  return is_known(resolve_path(path));
}

void StateManager::mark_file_processed(const fs::path& path, const Json& metadata) {
  std::string resolved = resolve_path(path);
  if (is_known(resolved)) {
    logger().debug("File already marked as processed: {}", resolved);
    return;
  }
  Json entry = Json::object();
  entry["path"] = resolved;
  entry["processed_at"] = iso_now();
  entry["metadata"] = metadata.is_null() ? Json::object() : metadata;
  Json change = change_of(marking_batch_.empty() ? "processed" : "pending");
  if (!marking_batch_.empty()) change["batch"] = marking_batch_;
  change["entry"] = std::move(entry);
  record(std::move(change));
  logger().info("Marked file as processed: {}", resolved);
  crash_point("after-mark");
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
  operation["timestamp"] = iso_now();
  add_operation(execution_id, std::move(operation));
}

void StateManager::add_operation(const std::string& execution_id, Json operation) {
  if (!execution_entry(state_, execution_id)) start_operation_tracking(execution_id);
  std::string type = text_field(operation, "type");
  std::string source = text_field(operation, "source");
  Json change = change_of("track");
  change["id"] = execution_id;
  change["operation"] = std::move(operation);
  record(std::move(change));
  logger().debug("Tracked operation: {} - {}", type, source);
}

Json StateManager::record_move_intent(const std::string& execution_id, Json operation,
                                      const fs::path& temporary) {
  if (!operation.is_object()) throw Error("A tracked file operation must be a JSON object");
  operation["timestamp"] = iso_now();
  try {
    if (!execution_entry(state_, execution_id)) start_operation_tracking(execution_id);
    Json change = change_of("move-intent");
    change["id"] = execution_id;
    change["operation"] = operation;
    change["temporary"] = path_to_stored_text(temporary);
    record(std::move(change));
    require_saved();
  } catch (const std::exception&) {
    // Not on disk: the move must not happen, and the intent closes in memory too.
    withdraw_move(execution_id, operation);
    throw;
  }
  return operation;
}

void StateManager::confirm_move(const std::string& execution_id, const Json& operation) {
  add_operation(execution_id, operation);
}

void StateManager::withdraw_move(const std::string& execution_id, const Json& operation) {
  Json change = change_of("move-withdraw");
  change["id"] = execution_id;
  change["destination"] = text_field(operation, "destination");
  record(std::move(change));
}

Json StateManager::get_unconfirmed_moves(const std::string& execution_id) const {
  auto execution = moves_.find(execution_id);
  if (execution == moves_.end()) return Json::array();
  // Kept by destination; given in the order they were journaled.
  std::vector<const Json*> open;
  for (const auto& [destination, move] : execution->second) open.push_back(&move.operation);
  std::stable_sort(open.begin(), open.end(), [](const Json* a, const Json* b) {
    return text_field(*a, "timestamp") < text_field(*b, "timestamp");
  });
  Json found = Json::array();
  for (const Json* operation : open) found.push_back(*operation);
  return found;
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
