#include "storage/state_manager.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <regex>
#include <set>
#include <thread>

#include "storage/logger.hpp"
#include "support/temp_home.hpp"
#include "util/errors.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

fs::path state_path(const TempHome& home, const std::string& id) {
  return home.pavix_dir() / "state" / (id + "_state.json");
}

fs::path journal_path(const TempHome& home, const std::string& id) {
  return home.pavix_dir() / "state" / (id + "_state.journal");
}

Json read_state(const fs::path& path) {
  return parse_json_text(read_text(path));
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::string log_text(const TempHome& home) {
  return read_text(home.pavix_dir() / "logs" / "pavix.log");
}

bool logged(const std::string& log, const std::string& level, const std::string& message) {
  return log.find(" - pavix - " + level + " - " + message + "\n") != std::string::npos;
}

Json move_of(const std::string& source) {
  return Json{{"type", "move"}, {"source", source}, {"destination", source + ".moved"}};
}

// A folder of real files under the test's HOME, named through its resolved path so that the
// expected texts match what the store keeps even when the temporary folder is a symlink.
fs::path files_folder(const TempHome& home) {
  fs::path folder = home.path() / "files";
  fs::create_directories(folder);
  return fs::canonical(folder);
}

Json state_fixture(const Json& processed_files) {
  return Json{{"workflow_id", "w"},
              {"processed_files", processed_files},
              {"execution_history", Json::array()},
              {"created_at", "2000-01-01T00:00:00"},
              {"last_updated", "2000-01-01T00:00:00"}};
}

// Runs body on a store in a child process that ends with _exit while the store is still
// alive: to the store this is a process killed after its last change.
void run_in_killed_child(const std::function<void(StateManager&)>& body) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      body(*new StateManager("w"));  // never destroyed, so never folded
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

const std::regex kIsoStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?)");

TEST(StateManager, RefusesInvalidIdsBeforeTouchingFiles) {
  TempHome home;
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "/abs"}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(StateManager{id}, InvalidIdError);
  }
  EXPECT_FALSE(fs::exists(home.pavix_dir()));
}

TEST(StateManager, FreshStateIsWrittenOnlyBySave) {
  TempHome home;
  StateManager state("w");
  Json summary = state.get_state_summary();
  EXPECT_EQ(keys_of(summary),
            (std::vector<std::string>{"workflow_id", "processed_file_count", "execution_count",
                                      "created_at", "last_updated"}));
  EXPECT_EQ(summary["workflow_id"], "w");
  EXPECT_EQ(summary["processed_file_count"], 0);
  EXPECT_EQ(summary["execution_count"], 0);
  EXPECT_TRUE(std::regex_match(summary["created_at"].get<std::string>(), kIsoStamp));
  EXPECT_FALSE(fs::exists(state_path(home, "w")));

  state.save();
  Json saved = read_state(state_path(home, "w"));
  EXPECT_EQ(keys_of(saved),
            (std::vector<std::string>{"workflow_id", "processed_files", "execution_history",
                                      "created_at", "last_updated"}));
  EXPECT_EQ(saved["created_at"], summary["created_at"]);
  EXPECT_EQ(saved, state.state());
}

TEST(StateManager, SavedFileHasTheStoredForm) {
  TempHome home;
  fs::path file = files_folder(home) / "café.txt";
  write_text(file, "x");
  {
    StateManager state("w");
    state.mark_file_processed(file, Json{{"size", 1}});
    state.add_execution_record("success", "Résumé: 1 action", Json{{"actions_executed", 1}});
    state.track_file_operation("20250115_143045", move_of(file.string()));
    state.save();
  }
  std::string text = read_text(state_path(home, "w"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(to_stored_json(parse_json_text(text)), text);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }));
  EXPECT_NE(text.find("caf\\u00e9.txt"), std::string::npos);
  EXPECT_NE(text.find("R\\u00e9sum\\u00e9: 1 action"), std::string::npos);

  Json saved = parse_json_text(text);
  EXPECT_EQ(keys_of(saved),
            (std::vector<std::string>{"workflow_id", "processed_files", "execution_history",
                                      "created_at", "last_updated", "file_operations"}));
  const Json& entry = saved["processed_files"][0];
  EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"path", "processed_at", "metadata"}));
  EXPECT_EQ(entry["path"], file.string());
  EXPECT_EQ(entry["metadata"], (Json{{"size", 1}}));
  const Json& record = saved["execution_history"][0];
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"timestamp", "status", "message", "details"}));
  const Json& execution = saved["file_operations"]["20250115_143045"];
  EXPECT_EQ(keys_of(execution), (std::vector<std::string>{"started_at", "operations"}));
  EXPECT_EQ(keys_of(execution["operations"][0]),
            (std::vector<std::string>{"type", "source", "destination", "timestamp"}));
  const std::vector<Json> stamps = {
      entry["processed_at"],   record["timestamp"],
      execution["started_at"], execution["operations"][0]["timestamp"],
      saved["created_at"],     saved["last_updated"]};
  for (const Json& stamp : stamps) {
    EXPECT_TRUE(std::regex_match(stamp.get<std::string>(), kIsoStamp)) << stamp;
  }
}

TEST(StateManager, HonoursPlainTextEntriesOfOlderFiles) {
  TempHome home;
  fs::path folder = files_folder(home);
  std::string old_file = (folder / "old.txt").string();
  std::string new_file = (folder / "new.txt").string();
  std::string other = (folder / "other.txt").string();
  fs::create_directory_symlink(folder, home.path() / "link");
  write_text(state_path(home, "w"), to_stored_json(state_fixture(Json::array(
                                        {old_file, Json{{"path", new_file},
                                                        {"processed_at", "2000-01-01T00:00:00"},
                                                        {"metadata", Json::object()}}}))));

  StateManager state("w");
  EXPECT_TRUE(state.is_file_processed(old_file));
  EXPECT_TRUE(state.is_file_processed(home.path() / "link" / "old.txt"));
  EXPECT_TRUE(state.is_file_processed(new_file));
  EXPECT_EQ(state.get_unprocessed_files({old_file, other, new_file, other}),
            (std::vector<std::string>{other, other}));

  state.mark_file_processed(old_file);
  EXPECT_EQ(state.get_processed_file_count(), 2u);
  state.mark_file_processed(other);
  state.save();
  Json saved = read_state(state_path(home, "w"));
  ASSERT_EQ(saved["processed_files"].size(), 3u);
  EXPECT_EQ(saved["processed_files"][0], old_file);
  EXPECT_EQ(saved["processed_files"][2]["path"], other);
}

TEST(StateManager, ResolvesPathsLikeRealpath) {
  TempHome home;
  fs::path real = files_folder(home);
  write_text(real / "a.txt", "a");
  fs::create_directory_symlink(real, home.path() / "link");
  fs::create_symlink(real / "a.txt", home.path() / "a.lnk");

  struct Case {
    fs::path given;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {home.path() / "link" / "a.txt", real / "a.txt"},
      {home.path() / "a.lnk", real / "a.txt"},
      {home.path() / "link" / "missing.txt", real / "missing.txt"},
      {home.path() / "files" / "sub" / ".." / "a.txt", real / "a.txt"},
      {"a.txt", real / "a.txt"},  // relative to the working folder, set below
  };
  fs::path previous_cwd = fs::current_path();
  fs::current_path(real);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].given);
    StateManager state(fmt::format("w{}", i));
    state.mark_file_processed(cases[i].given);
    EXPECT_EQ(state.state()["processed_files"][0]["path"], cases[i].expected.string());
    EXPECT_TRUE(state.is_file_processed(cases[i].expected));
    EXPECT_TRUE(state.is_file_processed(cases[i].given));
  }
  fs::current_path(previous_cwd);
}

TEST(StateManager, HistoryKeepsTheNewestHundred) {
  TempHome home;
  auto messages = [](const Json& history) {
    std::vector<std::string> texts;
    for (const Json& record : history) texts.push_back(record["message"]);
    return texts;
  };
  {
    StateManager state("w");
    for (int i = 0; i < 105; ++i) state.add_execution_record("success", fmt::format("run {}", i));
    Json all = state.get_execution_history(1000);
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front()["message"], "run 5");
    EXPECT_EQ(all.back()["message"], "run 104");
    EXPECT_EQ(messages(state.get_execution_history(3)),
              (std::vector<std::string>{"run 102", "run 103", "run 104"}));
    EXPECT_EQ(state.get_execution_history().size(), 10u);
    EXPECT_EQ(state.get_execution_history(0).size(), 0u);
  }
  Json saved = read_state(state_path(home, "w"));
  ASSERT_EQ(saved["execution_history"].size(), 100u);
  EXPECT_EQ(saved["execution_history"][0]["message"], "run 5");
  StateManager reloaded("w");
  EXPECT_EQ(reloaded.get_execution_history(1000), saved["execution_history"]);
}

TEST(StateManager, LastExecutionIdIsTheLatestStart) {
  struct Case {
    const char* name;
    Json file_operations;  // null: no file_operations key
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no tracking yet", Json(), std::nullopt},
      {"no entries", Json::object(), std::nullopt},
      {"later start wins over order",
       Json{{"late", {{"started_at", "2025-02-01T00:00:00"}}},
            {"early", {{"started_at", "2025-01-01T00:00:00"}}}},
       "late"},
      {"fraction compares after the whole second",
       Json{{"a", {{"started_at", "2025-01-15T14:30:45"}}},
            {"b", {{"started_at", "2025-01-15T14:30:45.000001"}}}},
       "b"},
      {"tie: first met wins",
       Json{{"x", {{"started_at", "2025-01-01T00:00:00"}}},
            {"y", {{"started_at", "2025-01-01T00:00:00"}}}},
       "x"},
      {"missing start counts as empty text",
       Json{{"none", {{"operations", Json::array()}}}, {"empty", {{"started_at", ""}}}}, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    Json fixture = state_fixture(Json::array());
    if (!c.file_operations.is_null()) fixture["file_operations"] = c.file_operations;
    write_text(state_path(home, "w"), to_stored_json(fixture));
    StateManager state("w");
    EXPECT_EQ(state.get_last_execution_id(), c.expected);
  }
}

TEST(StateManager, TrackingCreatesTheEntryAndStampsOperations) {
  TempHome home;
  StateManager state("w");
  state.track_file_operation("run-1", move_of("/in/a.txt"));
  Json operations = state.get_operations("run-1");
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0]["source"], "/in/a.txt");
  EXPECT_TRUE(std::regex_match(operations[0]["timestamp"].get<std::string>(), kIsoStamp));
  EXPECT_TRUE(state.state()["file_operations"]["run-1"].contains("started_at"));
  EXPECT_EQ(state.get_last_execution_id(), "run-1");
  EXPECT_EQ(state.get_operations("unknown"), Json::array());

  state.track_file_operation("run-1", move_of("/in/b.txt"));
  EXPECT_EQ(state.get_operations("run-1").size(), 2u);
  state.start_operation_tracking("run-1");  // starting again replaces the entry
  EXPECT_EQ(state.get_operations("run-1"), Json::array());
  EXPECT_THROW(state.track_file_operation("run-1", Json("move")), Error);
}

TEST(StateManager, DamagedFileGivesFreshStateAndIsKeptAside) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"cut short", R"({"workflow_id": "w", "processed_files": [)"},
      {"empty", ""},
      {"not an object", "[1, 2]"},
      {"list of the wrong type", R"({"workflow_id": "w", "processed_files": "a.txt"})"},
      {"invalid UTF-8", "{\"workflow_id\": \"\xff\xfe\"}"},
  };
  const std::regex kept_name(R"(w_state\.json\.corrupt-\d{8}-\d{6})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    logger().reopen_for_testing();
    fs::path file = state_path(home, "w");
    write_text(file, c.bytes);
    std::string new_file = (files_folder(home) / "new.txt").string();

    StateManager state("w");
    EXPECT_EQ(state.get_processed_file_count(), 0u);
    EXPECT_NE(state.get_state_summary()["created_at"], "2000-01-01T00:00:00");
    EXPECT_NE(log_text(home).find(" - ERROR - Error loading state: "), std::string::npos);
    EXPECT_EQ(read_text(file), c.bytes);  // loading alone changes nothing on disk

    state.mark_file_processed(new_file);
    state.save();
    Json saved = read_state(file);
    EXPECT_EQ(saved["processed_files"].size(), 1u);
    EXPECT_EQ(saved["created_at"], state.get_state_summary()["created_at"]);

    std::vector<fs::path> kept;
    for (const auto& item : fs::directory_iterator(file.parent_path())) {
      if (std::regex_match(item.path().filename().string(), kept_name)) kept.push_back(item);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0]), c.bytes);
    EXPECT_NE(log_text(home).find(kept[0].string()), std::string::npos);
  }
}

TEST(StateManager, FileDamagedAfterLoadIsKeptAsideAtSave) {
  TempHome home;
  fs::path folder = files_folder(home);
  fs::path file = state_path(home, "w");
  write_text(file, to_stored_json(state_fixture(Json::array({(folder / "old.txt").string()}))));

  StateManager state("w");
  ASSERT_TRUE(state.is_file_processed(folder / "old.txt"));
  write_text(file, "garbage");
  state.mark_file_processed(folder / "new.txt");
  state.save();

  // The copy held in memory survives: nothing loaded from the good file is lost.
  Json saved = read_state(file);
  ASSERT_EQ(saved["processed_files"].size(), 2u);
  EXPECT_EQ(saved["processed_files"][0], (folder / "old.txt").string());
  EXPECT_EQ(saved["processed_files"][1]["path"], (folder / "new.txt").string());
  EXPECT_EQ(saved["created_at"], "2000-01-01T00:00:00");
  EXPECT_EQ(state.state(), saved);
  int kept = 0;
  for (const auto& item : fs::directory_iterator(file.parent_path())) {
    if (item.path().filename().string().starts_with("w_state.json.corrupt-")) {
      ++kept;
      EXPECT_EQ(read_text(item.path()), "garbage");
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST(StateManager, ChangesOfAKilledProcessSurvive) {
  TempHome home;
  fs::path folder = files_folder(home);
  run_in_killed_child([&](StateManager& state) {
    state.mark_file_processed(folder / "a.txt");
    state.clear_processed_files();
    state.mark_file_processed(folder / "b.txt", Json{{"rows", 3}});
    state.add_execution_record("partial", "1 of 2 actions succeeded");
    state.track_file_operation("run-1", move_of("/in/b.txt"));
  });
  EXPECT_FALSE(fs::exists(state_path(home, "w")));

  StateManager state("w");
  EXPECT_FALSE(state.is_file_processed(folder / "a.txt"));
  EXPECT_TRUE(state.is_file_processed(folder / "b.txt"));
  ASSERT_EQ(state.get_processed_file_count(), 1u);
  EXPECT_EQ(state.state()["processed_files"][0]["metadata"], (Json{{"rows", 3}}));
  ASSERT_EQ(state.get_execution_history().size(), 1u);
  EXPECT_EQ(state.get_execution_history()[0]["status"], "partial");
  EXPECT_EQ(state.get_operations("run-1").size(), 1u);
}

TEST(StateManager, IgnoresATruncatedLastJournalLine) {
  TempHome home;
  fs::path folder = files_folder(home);
  run_in_killed_child([&](StateManager& state) {
    state.mark_file_processed(folder / "a.txt");
    state.mark_file_processed(folder / "b.txt");
  });
  fs::path journal = journal_path(home, "w");
  write_text(journal, read_text(journal) + R"({"op":"processed","entry":{"path":"/cut)");

  {
    StateManager state("w");
    EXPECT_EQ(state.get_processed_file_count(), 2u);
    EXPECT_FALSE(state.is_file_processed("/cut"));
  }
  run_in_killed_child([&](StateManager& state) {
    state.mark_file_processed(folder / "c.txt");  // appended after the cut line
  });
  StateManager state("w");
  EXPECT_EQ(state.get_processed_file_count(), 3u);
  EXPECT_TRUE(state.is_file_processed(folder / "c.txt"));

  state.save();
  EXPECT_EQ(read_state(state_path(home, "w"))["processed_files"].size(), 3u);
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(fs::file_size(journal), 0u);
}

TEST(StateManager, ReplayingFoldedLinesAddsNothing) {
  TempHome home;
  fs::path folder = files_folder(home);
  fs::path journal = journal_path(home, "w");
  Json folded;
  {
    StateManager state("w");
    state.track_file_operation("run-1", move_of("/in/a.txt"));
    state.save();  // the start of run-1 is in the file, not in the journal below
    state.mark_file_processed(folder / "a.txt");
    state.mark_file_processed(folder / "b.txt");
    state.add_execution_record("success", "done");
    state.track_file_operation("run-1", move_of("/in/b.txt"));
    state.start_operation_tracking("run-2");
    state.track_file_operation("run-2", move_of("/in/c.txt"));
    std::string lines = read_text(journal);
    state.save();
    folded = read_state(state_path(home, "w"));
    // As if the fold had stopped between writing the state file and emptying the journal.
    write_text(journal, lines);
  }
  StateManager state("w");
  EXPECT_EQ(state.get_processed_file_count(), 2u);
  EXPECT_EQ(state.get_execution_history(), folded["execution_history"]);
  EXPECT_EQ(state.get_operations("run-1").size(), 2u);
  EXPECT_EQ(state.state()["file_operations"], folded["file_operations"]);
  state.save();
  Json saved = read_state(state_path(home, "w"));
  saved["last_updated"] = folded["last_updated"];
  EXPECT_EQ(saved, folded);
}

TEST(StateManager, ReplayingMoreRecordsThanTheHistoryKeepsAddsNothing) {
  TempHome home;
  fs::path journal = journal_path(home, "w");
  Json folded;
  {
    StateManager state("w");
    // The fold dropped the oldest 20 of these, so they are not in the file to be recognised.
    for (int i = 0; i < 120; ++i) state.add_execution_record("success", fmt::format("run {}", i));
    std::string lines = read_text(journal);
    state.save();
    folded = read_state(state_path(home, "w"));
    write_text(journal, lines);
  }
  StateManager state("w");
  EXPECT_EQ(state.get_execution_history(1000), folded["execution_history"]);
}

TEST(StateManager, SaveMergesWhatAnotherStoreRecorded) {
  TempHome home;
  fs::path folder = files_folder(home);
  StateManager one("w");
  StateManager two("w");
  one.mark_file_processed(folder / "a.txt");
  two.mark_file_processed(folder / "b.txt");
  two.add_execution_record("success", "two ran");

  one.save();
  EXPECT_TRUE(one.is_file_processed(folder / "b.txt"));
  EXPECT_EQ(one.get_execution_history().size(), 1u);
  EXPECT_FALSE(two.is_file_processed(folder / "a.txt"));  // not folded by two yet

  one.mark_file_processed(folder / "c.txt");
  two.save();
  Json saved = read_state(state_path(home, "w"));
  EXPECT_EQ(two.state(), saved);
  EXPECT_EQ(saved["processed_files"].size(), 3u);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_TRUE(two.is_file_processed(folder / name)) << name;
  }
}

// Marks `count` files <tag>-<i>.txt and tracks a move for each under execution <tag>, folding
// every ten files, as a long run of a workflow does.
void run_writer(const std::string& tag, const fs::path& folder, int count) {
  StateManager state("shared");
  state.start_operation_tracking(tag);
  for (int i = 0; i < count; ++i) {
    fs::path file = folder / fmt::format("{}-{}.txt", tag, i);
    state.mark_file_processed(file);
    state.track_file_operation(tag, move_of(file.string()));
    if (i % 10 == 9) state.save();
  }
  state.add_execution_record("success", tag + " finished");
}

void expect_both_writers_kept(const TempHome& home, const fs::path& folder,
                              const std::vector<std::string>& tags, int count) {
  Json saved = read_state(state_path(home, "shared"));
  std::set<std::string> paths;
  for (const Json& entry : saved["processed_files"]) paths.insert(entry["path"]);
  EXPECT_EQ(saved["processed_files"].size(), tags.size() * count);
  std::set<std::string> messages;
  for (const Json& record : saved["execution_history"]) messages.insert(record["message"]);
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(messages.count(tag + " finished"));
    const Json& operations = saved["file_operations"][tag]["operations"];
    ASSERT_EQ(operations.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      std::string file = (folder / fmt::format("{}-{}.txt", tag, i)).string();
      EXPECT_TRUE(paths.count(file)) << file;
      EXPECT_EQ(operations[i]["source"], file);
    }
  }
  StateManager reloaded("shared");
  EXPECT_EQ(reloaded.state(), saved);
}

TEST(StateManager, ConcurrentStoresInThreadsKeepEverything) {
  TempHome home;
  fs::path folder = files_folder(home);
  constexpr int kCount = 150;
  std::latch start(2);
  auto writer = [&](const std::string& tag) {
    start.arrive_and_wait();
    run_writer(tag, folder, kCount);
  };
  std::thread first(writer, "first");
  std::thread second(writer, "second");
  first.join();
  second.join();
  expect_both_writers_kept(home, folder, {"first", "second"}, kCount);
}

TEST(StateManager, ConcurrentStoresInProcessesKeepEverything) {
  TempHome home;
  fs::path folder = files_folder(home);
  constexpr int kCount = 150;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      run_writer("child", folder, kCount);
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  run_writer("parent", folder, kCount);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_both_writers_kept(home, folder, {"parent", "child"}, kCount);
}

TEST(StateManager, WriteFailuresAreLoggedAndFoldedLater) {
  TempHome home;
  logger().reopen_for_testing();
  fs::path folder = files_folder(home);
  fs::path journal = journal_path(home, "w");
  fs::create_directories(journal);  // a folder where the journal belongs cannot be written

  {
    StateManager state("w");
    state.mark_file_processed(folder / "a.txt");
    EXPECT_TRUE(state.is_file_processed(folder / "a.txt"));
    EXPECT_NO_THROW(state.save());
    EXPECT_FALSE(fs::exists(state_path(home, "w")));
    EXPECT_NE(log_text(home).find(" - ERROR - Error saving state: "), std::string::npos);

    fs::remove(journal);
    state.save();
  }
  StateManager reloaded("w");
  EXPECT_TRUE(reloaded.is_file_processed(folder / "a.txt"));
}

TEST(StateManager, LogsEachChange) {
  TempHome home;
  logger().reopen_for_testing();
  fs::path file = files_folder(home) / "a.txt";
  { StateManager("w").save(); }
  {
    StateManager state("w");
    state.mark_file_processed(file);
    state.mark_file_processed(file);
    state.add_execution_record("success", "All 2 actions completed successfully");
    state.track_file_operation("run-1", move_of("/in/a.txt"));
    state.clear_processed_files();
  }
  std::string log = log_text(home);
  struct Expected {
    const char* level;
    std::string message;
  };
  const std::vector<Expected> expected = {
      {"DEBUG", "Saved state for workflow 'w'"},
      {"DEBUG", "Loaded state for workflow 'w'"},
      {"INFO", "Marked file as processed: " + file.string()},
      {"DEBUG", "File already marked as processed: " + file.string()},
      {"INFO", "Added execution record: success - All 2 actions completed successfully"},
      {"DEBUG", "Tracked operation: move - /in/a.txt"},
      {"WARNING", "Cleared all processed files for workflow 'w'"},
  };
  for (const Expected& line : expected) {
    EXPECT_TRUE(logged(log, line.level, line.message)) << line.level << " " << line.message;
  }
}

}  // namespace
}  // namespace pavix

namespace pavix {
namespace {

// Pending marks: the batch of an action whose records a later action consumes.

TEST(StateManagerBatches, PendingMarksCountForTheirStoreOnlyUntilCommitted) {
  TempHome home;
  fs::path folder = files_folder(home);
  StateManager run("w");
  run.set_marking_batch("exec#1");
  run.mark_file_processed(folder / "a.pdf", Json{{"total", 1.5}});
  run.mark_file_processed(folder / "a.pdf");  // already pending: nothing new
  run.set_marking_batch("");
  EXPECT_TRUE(run.is_file_processed(folder / "a.pdf"));
  EXPECT_EQ(run.get_processed_file_count(), 0u);
  run.save();
  // The fold keeps the pending line in the journal and out of the state file.
  EXPECT_EQ(read_state(state_path(home, "w"))["processed_files"], Json::array());
  EXPECT_NE(read_text(journal_path(home, "w")).find("\"op\":\"pending\""), std::string::npos);
  {
    StateManager reader("w");
    EXPECT_FALSE(reader.is_file_processed(folder / "a.pdf"));
  }

  run.settle_batch("exec#1", /*consumer_succeeded=*/true);
  run.save();
  EXPECT_EQ(fs::file_size(journal_path(home, "w")), 0u);
  Json saved = read_state(state_path(home, "w"));
  ASSERT_EQ(saved["processed_files"].size(), 1u);
  EXPECT_EQ(saved["processed_files"][0]["metadata"], (Json{{"total", 1.5}}));
  EXPECT_TRUE(StateManager("w").is_file_processed(folder / "a.pdf"));
}

TEST(StateManagerBatches, ABatchWhoseConsumerFailedIsDropped) {
  TempHome home;
  fs::path folder = files_folder(home);
  {
    StateManager run("w");
    run.set_marking_batch("exec#1");
    run.mark_file_processed(folder / "a.pdf");
    run.set_marking_batch("");
    run.settle_batch("exec#1", /*consumer_succeeded=*/false);
    EXPECT_FALSE(run.is_file_processed(folder / "a.pdf"));
  }
  EXPECT_FALSE(StateManager("w").is_file_processed(folder / "a.pdf"));
  EXPECT_EQ(read_state(state_path(home, "w"))["processed_files"], Json::array());
}

TEST(StateManagerBatches, AnOutputPutInPlaceCommitsTheBatchWhateverFollows) {
  TempHome home;
  fs::path folder = files_folder(home);
  StateManager run("w");
  run.set_marking_batch("exec#1");
  run.mark_file_processed(folder / "a.pdf");
  run.set_marking_batch("");
  run.set_consuming_batch("exec#1");
  run.record_output_intent(folder / "out.xlsx", folder / ".out.xlsx.tmp-1");
  run.output_placed(folder / ".out.xlsx.tmp-1");
  run.set_consuming_batch("");
  run.settle_batch("exec#1", /*consumer_succeeded=*/false);
  EXPECT_TRUE(run.is_file_processed(folder / "a.pdf"));
  EXPECT_EQ(run.get_processed_file_count(), 1u);
}

// A run killed after marking and (maybe) journaling its output's intent: the next store that
// recovers settles the batch by what it finds on disk.
TEST(StateManagerBatches, RecoverySettlesTheBatchesOfKilledRuns) {
  struct Case {
    const char* name;
    bool intent;
    bool renamed;  // the temporary file was renamed over its target before the kill
    bool committed;
  };
  const Case cases[] = {
      {"killed while marking", false, false, false},
      {"killed after the intent, before the rename", true, false, false},
      {"killed after the rename, before the commit", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    logger().reopen_for_testing();
    fs::path folder = files_folder(home);
    const fs::path target = folder / "out.xlsx";
    const fs::path temporary = folder / ".out.xlsx.tmp-abc";
    run_in_killed_child([&](StateManager& state) {
      state.set_marking_batch("w_run#1");
      state.mark_file_processed(folder / "a.pdf");
      state.mark_file_processed(folder / "b.pdf");
      state.set_marking_batch("");
      if (!c.intent) return;
      write_text(temporary, "new workbook");
      state.set_consuming_batch("w_run#1");
      state.record_output_intent(target, temporary);
      if (c.renamed) fs::rename(temporary, target);
    });

    {
      // A reader sees neither the marks nor settles anything.
      StateManager reader("w");
      EXPECT_FALSE(reader.is_file_processed(folder / "a.pdf"));
      reader.save();
    }
    EXPECT_NE(read_text(journal_path(home, "w")).find("\"op\":\"pending\""), std::string::npos);

    StateManager next("w");
    next.recover_interrupted_runs();
    EXPECT_EQ(next.is_file_processed(folder / "a.pdf"), c.committed);
    EXPECT_EQ(next.is_file_processed(folder / "b.pdf"), c.committed);
    EXPECT_FALSE(fs::exists(temporary));  // a leftover is removed
    EXPECT_EQ(fs::exists(target), c.renamed);
    EXPECT_EQ(fs::file_size(journal_path(home, "w")), 0u);
    EXPECT_EQ(read_state(state_path(home, "w"))["processed_files"].size(), c.committed ? 2u : 0u);
    EXPECT_NE(log_text(home).find(c.committed ? "its output was put in place, so its 2 processed"
                                              : "so its 2 pending processed marks are dropped"),
              std::string::npos);
    // Settled once: a later store finds nothing left to do.
    StateManager later("w");
    later.recover_interrupted_runs();
    EXPECT_EQ(later.get_processed_file_count(), c.committed ? 2u : 0u);
  }
}

TEST(StateManagerBatches, AnIntentThatCannotBeJournaledStopsTheOutput) {
  TempHome home;
  fs::path folder = files_folder(home);
  fs::create_directories(journal_path(home, "w"));  // a folder where the journal belongs
  StateManager run("w");
  run.set_marking_batch("exec#1");
  run.mark_file_processed(folder / "a.pdf");
  run.set_marking_batch("");
  EXPECT_EQ(run.journal_failures(), 1u);
  EXPECT_THROW(run.require_saved(), Error);
  run.set_consuming_batch("exec#1");
  EXPECT_THROW(run.record_output_intent(folder / "out", folder / ".out.tmp"), Error);
  EXPECT_FALSE(run.output_abandoned(folder / ".out.tmp"));
  // With pending marks that cannot be journaled, nothing is folded either.
  run.save();
  EXPECT_FALSE(fs::exists(state_path(home, "w")));
}

TEST(StateManagerBatches, NamesThatAreNotUtf8AreRecognisedAfterReload) {
  TempHome home;
  fs::path folder = files_folder(home);
  const fs::path odd = folder / "caf\xe9.pdf";
  const fs::path other = folder / "caf\xe8.pdf";
  write_text(odd, "x");
  write_text(other, "x");
  {
    StateManager state("w");
    state.mark_file_processed(odd);
  }
  StateManager state("w");
  EXPECT_TRUE(state.is_file_processed(odd));
  EXPECT_FALSE(state.is_file_processed(other));
  EXPECT_EQ(state.get_unprocessed_files({odd.string(), other.string()}),
            std::vector<std::string>{other.string()});
  std::string stored = read_state(state_path(home, "w"))["processed_files"][0]["path"];
  EXPECT_EQ(stored, "\"" + folder.string() + "/caf\\xe9.pdf\"");
}

TEST(StateManagerBatches, SetAsideGivesTheIdAFreshState) {
  TempHome home;
  fs::path folder = files_folder(home);
  EXPECT_FALSE(StateManager::set_aside("w"));  // no state yet
  {
    StateManager state("w");
    state.mark_file_processed(folder / "a.pdf");
    state.save();
    state.mark_file_processed(folder / "b.pdf");  // in the journal only
  }
  std::optional<fs::path> kept = StateManager::set_aside("w");
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->filename().string().find("w_state.json.deleted-"), std::string::npos);
  EXPECT_FALSE(fs::exists(state_path(home, "w")));
  EXPECT_FALSE(fs::exists(journal_path(home, "w")));
  EXPECT_EQ(read_state(*kept)["processed_files"].size(), 2u);  // folded on destruction
  StateManager fresh("w");
  EXPECT_FALSE(fresh.is_file_processed(folder / "a.pdf"));
  EXPECT_FALSE(fresh.is_file_processed(folder / "b.pdf"));
}

}  // namespace
}  // namespace pavix

namespace pavix {
namespace {

// Moves journaled as intents: open until confirmed or withdrawn, kept by folds, seen by a store
// loaded from the journal alone.
TEST(StateManagerMoves, AnIntentStaysOpenUntilConfirmedOrWithdrawn) {
  TempHome home;
  fs::path folder = files_folder(home);
  run_in_killed_child([&](StateManager& state) {
    state.start_operation_tracking("w_run");
    Json done = state.record_move_intent("w_run", move_of((folder / "a").string()), folder / ".t1");
    state.confirm_move("w_run", done);
    Json gone = state.record_move_intent("w_run", move_of((folder / "b").string()), folder / ".t2");
    state.withdraw_move("w_run", gone);
    state.record_move_intent("w_run", move_of((folder / "c").string()), folder / ".t3");
  });
  EXPECT_FALSE(fs::exists(state_path(home, "w")));  // known from the journal alone
  {
    StateManager state("w");
    EXPECT_EQ(state.get_last_execution_id(), "w_run");
    ASSERT_EQ(state.get_operations("w_run").size(), 1u);
    EXPECT_EQ(state.get_operations("w_run")[0]["source"], (folder / "a").string());
    Json open = state.get_unconfirmed_moves("w_run");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["source"], (folder / "c").string());
    EXPECT_TRUE(open[0].contains("timestamp"));
    state.save();
  }
  // The fold keeps the journal while the intent is open.
  EXPECT_GT(fs::file_size(journal_path(home, "w")), 0u);
  EXPECT_EQ(StateManager("w").get_unconfirmed_moves("w_run").size(), 1u);
  EXPECT_EQ(StateManager::workflows_with_state(), std::vector<std::string>{"w"});
}

// A run killed between a move's intent and its confirmation: the next run settles the intent
// from what is on disk, and removes the leftover of a copy to another file system.
TEST(StateManagerMoves, RecoverySettlesOpenIntentsFromTheDisk) {
  struct Case {
    const char* name;
    const char* at_source;       // content, or nullptr when absent
    const char* at_destination;  // content, or nullptr when absent
    bool leftover;               // a partial copy under the hidden name
    bool confirmed;
    bool source_stays;
  };
  const Case cases[] = {
      {"renamed before the kill", nullptr, "data", false, true, false},
      {"killed before the rename", "data", nullptr, false, false, true},
      {"killed while copying to another file system", "data", nullptr, true, false, true},
      {"copy in place, original not yet removed", "data", "data", false, true, false},
      {"both there but different", "data", "other", false, false, true},
      {"the file vanished", nullptr, nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    logger().reopen_for_testing();
    fs::path folder = files_folder(home);
    const fs::path source = folder / "in" / "a.txt";
    const fs::path destination = folder / "out" / "a.txt";
    const fs::path temporary = folder / "out" / ".a.txt.copy-1234abcd";
    fs::create_directories(source.parent_path());
    fs::create_directories(destination.parent_path());
    if (c.at_source) write_text(source, c.at_source);
    if (c.at_destination) write_text(destination, c.at_destination);
    if (c.leftover) write_text(temporary, "da");
    run_in_killed_child([&](StateManager& state) {
      state.start_operation_tracking("w_old");
      state.record_move_intent(
          "w_old",
          Json{
              {"type", "move"}, {"source", source.string()}, {"destination", destination.string()}},
          temporary);
    });

    StateManager next("w");
    next.current_execution_id = "w_new";
    next.recover_interrupted_runs();
    EXPECT_EQ(next.get_operations("w_old").size(), c.confirmed ? 1u : 0u);
    EXPECT_TRUE(next.get_unconfirmed_moves("w_old").empty());
    EXPECT_EQ(fs::exists(source), c.source_stays);
    EXPECT_EQ(fs::exists(destination), c.at_destination != nullptr);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(fs::file_size(journal_path(home, "w")), 0u);  // settled and folded
    EXPECT_EQ(read_state(state_path(home, "w"))["file_operations"]["w_old"]["operations"].size(),
              c.confirmed ? 1u : 0u);
  }
}

TEST(StateManagerMoves, AnIntentThatCannotBeJournaledThrowsAndStaysClosed) {
  TempHome home;
  fs::path folder = files_folder(home);
  fs::create_directories(journal_path(home, "w"));  // a folder where the journal belongs
  StateManager run("w");
  EXPECT_THROW(run.record_move_intent("w_run", move_of((folder / "a").string()), folder / ".t"),
               Error);
  EXPECT_TRUE(run.get_unconfirmed_moves("w_run").empty());
}

}  // namespace
}  // namespace pavix
