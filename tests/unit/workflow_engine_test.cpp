/*
 * Tests WorkflowEngine against a registry of small test handlers. A run loads the stored workflow
 * and runs its actions in order, handing one action's data to the next where use_previous_data is
 * set. It records each run in the workflow's state file, prints instead of running in preview, and
 * refuses cycles and over-deep chains. DeferredMarksTest checks that files a producer marks as
 * processed count as processed only once its consumer has put its output in place. It also checks
 * that a held run lock or a state that cannot be saved stops a run before any action.
 */
#include "engine/workflow_engine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "actions/common/output_commit.hpp"
#include "actions/flow/flow_actions.hpp"
#include "engine/action_registry.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/workflow_store.hpp"
#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"
#include "util/file_lock.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

// A registry with handlers that report what they received.
class EngineTest : public ::testing::Test {
 protected:
  // The handlers: emit returns its emit_data setting as its data. record keeps the data it
  // received and the execution chain in the fixture's vectors. fail always fails. nest runs
  // another workflow through the engine with the current chain, so cycles and depth are checked,
  // and turns an inner failure into its own.
  EngineTest() {
    registry.register_action("log_message", &actions::log_message);
    registry.register_action("emit", [](const ActionSettings& s, ActionContext&, StateManager&) {
      return ActionResult::ok("emitted", s.get("emit_data", Json::object()));
    });
    registry.register_action("record",
                             [this](const ActionSettings& s, ActionContext& c, StateManager&) {
                               received.push_back(s.get("data"));
                               chains.push_back(c.execution_chain);
                               return ActionResult::ok("recorded");
                             });
    registry.register_action("fail", [](const ActionSettings&, ActionContext&, StateManager&) {
      return ActionResult::failure("failed on purpose");
    });
    registry.register_action("nest", [](const ActionSettings& s, ActionContext& c, StateManager&) {
      ExecutionResult inner =
          c.engine->execute_workflow(s.get_string("workflow"), false, c.execution_chain);
      if (inner.status == ExecutionStatus::failure) {
        return ActionResult::failure(inner.error_message.value_or("inner run failed"));
      }
      return ActionResult::ok("nested ok");
    });
  }

  void store(const std::string& id, Json actions) {
    save_workflow(Json{{"id", id}, {"instruction", "test"}, {"actions", std::move(actions)}});
  }

  Json state_file(const std::string& id) {
    return read_json_file(home.pavix_dir() / "state" / (id + "_state.json"));
  }

  testing::TempHome home;
  ActionRegistry registry;
  // Members are built in declaration order. The engine keeps the registry declared above it, so
  // handlers registered later in a test are still seen. home is built first, so every file lands
  // in the test's own home folder.
  WorkflowEngine engine{registry};
  std::vector<Json> received;
  std::vector<std::vector<std::string>> chains;
};

TEST_F(EngineTest, RunsActionsInOrderAndRecordsTheRun) {
  store("w", Json::array({{{"type", "log_message"}, {"message", "hi"}}, {{"type", "emit"}}}));
  // true is recorded as manual_trigger in the run's details.
  ExecutionResult result = engine.execute_workflow("w", true);
  EXPECT_EQ(result.status, ExecutionStatus::success);
  ASSERT_EQ(result.action_results.size(), 2u);
  EXPECT_EQ(result.action_results[0].message, "Logged message: hi");

  Json state = state_file("w");
  ASSERT_EQ(state["execution_history"].size(), 1u);
  const Json& record = state["execution_history"][0];
  EXPECT_EQ(record["status"], "success");
  EXPECT_EQ(record["message"], result.get_summary());
  EXPECT_EQ(record["details"], (Json{{"actions_executed", 2},
                                     {"actions_succeeded", 2},
                                     {"actions_failed", 0},
                                     {"manual_trigger", true}}));
  // One file_operations entry is written even though no action moved a file.
  EXPECT_EQ(state["file_operations"].size(), 1u);  // tracking started even with no moves
}

// The data handed on is chosen like this: a "data" key wins over "files" (case 2). Otherwise a
// "files" list is handed on alone (case 1). Otherwise the whole emitted object is (case 3). An
// empty object leaves the consumer's stored data setting in place (case 4).
TEST_F(EngineTest, PreviousDataRule) {
  struct Case {
    Json emitted;
    Json stored_data;
    Json expected;
  } cases[] = {
      {{{"files", {"/a", "/b"}}, {"count", 2}}, nullptr, {"/a", "/b"}},
      {{{"data", {{{"total", 1}}}}, {"files", {"/x"}}}, nullptr, {{{"total", 1}}}},
      {{{"count", 2}}, nullptr, {{"count", 2}}},
      {Json::object(), "kept", "kept"},
  };
  for (const auto& c : cases) {
    received.clear();
    Json second = {{"type", "record"}, {"use_previous_data", true}};
    // A null stored_data means the consumer has no data setting of its own.
    if (!c.stored_data.is_null()) second["data"] = c.stored_data;
    store("p", Json::array({{{"type", "emit"}, {"emit_data", c.emitted}}, second}));
    engine.execute_workflow("p");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], c.expected) << c.emitted.dump();
  }
  // The data handed on in memory is never written back.
  EXPECT_EQ(load_workflow("p")->at("actions")[1]["data"], "kept");
}

// stop_on_error on the failing second action ends the run, so the third never runs. Two actions
// ran and one succeeded, hence partial. Without the flag, workflow "c" runs both actions.
TEST_F(EngineTest, StopOnErrorEndsTheRunAndCountsOnlyWhatRan) {
  store("s",
        Json::array(
            {{{"type", "emit"}}, {{"type", "fail"}, {"stop_on_error", true}}, {{"type", "emit"}}}));
  ExecutionResult result = engine.execute_workflow("s");
  EXPECT_EQ(result.status, ExecutionStatus::partial);
  EXPECT_EQ(result.actions_executed, 2);

  store("c", Json::array({{{"type", "fail"}}, {{"type", "emit"}}}));
  EXPECT_EQ(engine.execute_workflow("c").actions_executed, 2);
}

// The run's record names each failed action with its message (for ai-repair), cut to 500
// characters and with the workflow's secrets masked.
TEST_F(EngineTest, TheRecordKeepsTheFailedActionsMessages) {
  // Registered after the engine was built; the engine sees it through the shared registry.
  registry.register_action("shout", [](const ActionSettings& s, ActionContext&, StateManager&) {
    return ActionResult::failure("refused token " + s.get_string("api_token") + ": " +
                                 std::string(600, 'e'));
  });
  store("f", Json::array({{{"type", "fail"}},
                          {{"type", "emit"}},
                          {{"type", "shout"}, {"api_token", "tok-123456"}}}));
  engine.execute_workflow("f");
  const Json details = state_file("f")["execution_history"][0]["details"];
  ASSERT_EQ(details["failed_actions"].size(), 2u) << details.dump();
  EXPECT_EQ(details["failed_actions"][0],
            (Json{{"action", 1}, {"type", "fail"}, {"error", "failed on purpose"}}));
  const std::string error = details["failed_actions"][1]["error"];
  EXPECT_EQ(details["failed_actions"][1]["action"], 3);
  // The masked prefix "refused token ********: " is 14 + 8 + 2 = 24 characters. 476 'e's bring the
  // text to 500 characters, and " […]" is appended after the cut. Actions are numbered from 1, and
  // the successful emit is not listed.
  EXPECT_EQ(error, "refused token ********: " + std::string(500 - 24, 'e') + " […]");
}

TEST_F(EngineTest, MissingAndUnknownTypesFailCleanly) {
  store("u", Json::array({{{"message", "no type"}}, {{"type", "no_such_action"}}}));
  ExecutionResult result = engine.execute_workflow("u");
  EXPECT_EQ(result.status, ExecutionStatus::failure);
  ASSERT_EQ(result.action_results.size(), 2u);
  // An action without a type is reported under the type "unknown". Both actions fail, so the run
  // fails.
  EXPECT_EQ(result.action_results[0].action_type, "unknown");
  EXPECT_EQ(result.action_results[0].message, "Action type not specified");
  EXPECT_EQ(result.action_results[1].message, "Unknown action type: no_such_action");
}

TEST_F(EngineTest, LogMessageLevels) {
  // Reopened before the run so the log lands where the test reads it, and again afterwards.
  logger().reopen_for_testing();
  store("l", Json::array({{{"type", "log_message"}, {"message", "loud"}, {"level", "ERROR"}},
                          {{"type", "log_message"}, {"message", "chatty"}, {"level", "verbose"}},
                          {{"type", "log_message"}, {"message", "x"}, {"level", 5}}}));
  ExecutionResult result = engine.execute_workflow("l");
  EXPECT_TRUE(result.action_results[0].success);
  EXPECT_TRUE(result.action_results[1].success);
  // "ERROR" is accepted, and "verbose" is written at INFO. A non-string level fails the action,
  // with a message starting "Action execution failed: ".
  EXPECT_FALSE(result.action_results[2].success);
  EXPECT_EQ(result.action_results[2].message.rfind("Action execution failed: ", 0), 0u);
  std::string log = testing::read_text(home.pavix_dir() / "logs" / "pavix.log");
  EXPECT_NE(log.find(" - ERROR - loud\n"), std::string::npos);
  EXPECT_NE(log.find(" - INFO - chatty\n"), std::string::npos);
  logger().reopen_for_testing();
}

// A workflow that is not stored fails with no state file written.
TEST_F(EngineTest, NotStoredIsAFailureAndWritesNoState) {
  ExecutionResult result = engine.execute_workflow("ghost");
  EXPECT_EQ(result.status, ExecutionStatus::failure);
  EXPECT_EQ(result.error_message, "Workflow 'ghost' not found");
  EXPECT_FALSE(std::filesystem::exists(home.pavix_dir() / "state" / "ghost_state.json"));
}

// No actions means success with zero actions executed and no history record.
TEST_F(EngineTest, EmptyActionsSucceedWithoutARecord) {
  store("e", Json::array());
  ExecutionResult result = engine.execute_workflow("e");
  EXPECT_EQ(result.status, ExecutionStatus::success);
  EXPECT_EQ(result.actions_executed, 0);
  StateManager state("e");
  EXPECT_EQ(state.get_execution_history().size(), 0u);
}

// The fail handler would fail, but preview runs nothing, so the status is success. Settings are
// printed in Python's repr style (True, None, 85.0, quoted lists and dicts). The type key and keys
// starting with "_" are left out, and secret-looking values are masked.
TEST_F(EngineTest, PreviewRunsNothingAndMasksSecrets) {
  store("v", Json::array({{{"type", "fail"},
                           {"folder", "~/Docs"},
                           {"recursive", true},
                           {"limit", nullptr},
                           {"ratio", 85.0},
                           {"webhook_url", "https://hooks.example/secret"},
                           {"headers", {{"Authorization", "Bearer abc"}, {"Accept", "x"}}},
                           {"tags", {"a", "b"}},
                           {"_hidden", 1}}}));
  ::testing::internal::CaptureStdout();
  ExecutionResult result = engine.execute_workflow("v", false, {}, Json(), /*preview=*/true);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.status, ExecutionStatus::success);
  EXPECT_EQ(result.action_results[0].message, "[PREVIEW] Would execute fail");
  EXPECT_EQ(out,
            "\n🔍 PREVIEW MODE - No actions will be executed\n\n"
            "Workflow: v\n"
            "Actions to execute: 1\n\n"
            "  [1/1] Would execute: fail\n"
            "      folder: ~/Docs\n"
            "      recursive: True\n"
            "      limit: None\n"
            "      ratio: 85.0\n"
            "      webhook_url: ********\n"
            "      headers: {'Authorization': '********', 'Accept': 'x'}\n"
            "      tags: ['a', 'b']\n"
            "\n✓ Preview completed - 1 actions would be executed\n"
            "  To run for real, use: pavix run v\n\n");
  Json state = state_file("v");
  // Preview still records a successful run in the history, but starts no file tracking.
  EXPECT_FALSE(state.contains("file_operations"));
  ASSERT_EQ(state["execution_history"].size(), 1u);
  EXPECT_EQ(state["execution_history"][0]["status"], "success");
}

TEST_F(EngineTest, CyclesAndDepthAreRefused) {
  // The nested run of "self" is refused as circular, so nest fails while the following emit
  // succeeds, hence partial.
  store("self", Json::array({{{"type", "nest"}, {"workflow", "self"}}, {{"type", "emit"}}}));
  ExecutionResult result = engine.execute_workflow("self");
  EXPECT_EQ(result.status, ExecutionStatus::partial);
  EXPECT_EQ(result.action_results[0].message, "Circular dependency detected in workflow chain");

  // w0 -> w1 -> ... -> w9 is ten nested runs; w10 would be the eleventh.
  for (int i = 0; i < 11; ++i) {
    std::string id = "w" + std::to_string(i);
    if (i < 10) {
      store(id, Json::array({{{"type", "nest"}, {"workflow", "w" + std::to_string(i + 1)}}}));
    } else {
      store(id, Json::array({{{"type", "record"}}}));
    }
  }
  // Running w1 through w10 gives ten runs, and the record handler in w10 sees a chain of ten.
  // Starting at w0 would need an eleventh run.
  ExecutionResult outer = engine.execute_workflow("w1");  // w1..w10: ten runs
  EXPECT_EQ(outer.status, ExecutionStatus::success);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].size(), 10u);

  ExecutionResult too_deep = engine.execute_workflow("w0");  // w0..w10: eleven
  EXPECT_EQ(too_deep.status, ExecutionStatus::failure);
  // A chain of ten handed in directly is refused with the depth message before "x", which is not
  // stored, is looked up.
  ExecutionResult direct =
      engine.execute_workflow("x", false, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  EXPECT_EQ(direct.error_message, "Max chain depth (10) exceeded");
}

// Checks come in this order: instruction, non-empty actions, then each action's type and whether
// it is known. The first problem's message is returned as .second.
TEST_F(EngineTest, ValidateWorkflowFirstProblemWins) {
  struct Case {
    Json workflow;
    const char* message;
  } cases[] = {
      {{{"id", "v1"}}, "Workflow missing 'instruction' field"},
      {{{"id", "v2"}, {"instruction", "x"}}, "Workflow has no actions defined"},
      {{{"id", "v3"}, {"instruction", "x"}, {"actions", {{{"message", "m"}}}}},
       "Action 1 missing 'type' field"},
      {{{"id", "v4"}, {"instruction", "x"}, {"actions", {{{"type", "emit"}}, {{"type", "zzz"}}}}},
       "Action 2 has unknown type: zzz"},
      {{{"id", "v5"}, {"instruction", "x"}, {"actions", {{{"type", "emit"}}}}},
       "Workflow is valid"},
  };
  for (const auto& c : cases) {
    save_workflow(c.workflow);
    EXPECT_EQ(engine.validate_workflow(c.workflow["id"]).second, c.message);
  }
  EXPECT_EQ(engine.validate_workflow("none").second, "Workflow 'none' not found");
  auto info = engine.get_workflow_info("v5");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["actions_count"], 1);
  EXPECT_EQ((*info)["valid"], true);
  // A workflow with no triggers reports an empty array.
  EXPECT_EQ((*info)["triggers"], Json::array());
  EXPECT_EQ((*info)["state"]["workflow_id"], "v5");
}

}  // namespace
}  // namespace pavix

namespace pavix {
namespace {

namespace fs = std::filesystem;

// A producer that marks the files of a folder processed and hands them on as records, and a
// consumer that writes them into an output file (or fails, before or after writing it).
class DeferredMarksTest : public EngineTest {
 protected:
  // Each test starts with an inbox of two files. produce lists the folder, skips files already
  // processed, marks the rest and hands them on as {"path": …} records under data. Its "fail"
  // setting fails the action but still hands on the data. consume appends the record paths to the
  // output and writes the file through AtomicFileWriter. commit_output ties the marks to that
  // write. fail_before returns before writing, and fail_after fails after the commit.
  DeferredMarksTest() {
    fs::create_directories(inbox);
    for (const char* name : {"a.pdf", "b.pdf"}) testing::write_text(inbox / name, name);
    registry.register_action(
        "produce", [](const ActionSettings& s, ActionContext&, StateManager& state) {
          Json records = Json::array();
          for (const auto& entry : fs::directory_iterator(s.get_string("folder"))) {
            if (state.is_file_processed(entry.path())) continue;
            state.mark_file_processed(entry.path());
            records.push_back(Json{{"path", entry.path().string()}});
          }
          bool fail = s.get_bool("fail");
          return ActionResult(!fail, fail ? "produce failed" : "produced", Json{{"data", records}});
        });
    registry.register_action("consume",
                             [](const ActionSettings& s, ActionContext&, StateManager& state) {
                               if (s.get_bool("fail_before"))
                                 return ActionResult::failure("consume failed");
                               fs::path output = s.get_string("output");
                               std::string lines = testing::read_text(output);
                               for (const Json& record : s.get("data", Json::array()))
                                 lines += record["path"].get<std::string>() + "\n";
                               AtomicFileWriter writer(output);
                               writer.write(lines);
                               commit_output(state, writer);
                               if (s.get_bool("fail_after"))
                                 return ActionResult::failure("consume failed late");
                               return ActionResult::ok("consumed");
                             });
  }

  // update() overwrites keys, so the extras can add or replace settings of either action.
  void store_pair(const Json& producer_extra = Json::object(),
                  const Json& consumer_extra = Json::object()) {
    Json producer = {{"type", "produce"}, {"folder", inbox.string()}};
    producer.update(producer_extra);
    Json consumer = {{"type", "consume"}, {"output", output.string()}, {"use_previous_data", true}};
    consumer.update(consumer_extra);
    store("pair", Json::array({producer, consumer}));
  }

  // Each record is written as one line, so the newline count is the number of records written.
  std::size_t lines_in_output() {
    std::string text = testing::read_text(output);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  fs::path inbox = home.path() / "inbox";
  fs::path output = home.path() / "out.txt";
};

// Only a committed output makes the producer's marks count. Success and fail_after both commit,
// giving 2 lines and 2 processed files. fail_before and a producer stopped by stop_on_error commit
// nothing, giving 0.
TEST_F(DeferredMarksTest, MarksBecomeProcessedWithTheConsumersSuccessOnly) {
  struct Case {
    const char* name;
    Json producer_extra;
    Json consumer_extra;
    bool processed;      // the inputs count as processed after the run
    std::size_t output;  // lines in the output after the run
  };
  const Case cases[] = {
      {"consumer succeeds", Json::object(), Json::object(), true, 2},
      {"consumer fails before writing", Json::object(), {{"fail_before", true}}, false, 0},
      {"consumer fails after putting its output in place",
       Json::object(),
       {{"fail_after", true}},
       true,
       2},
      {"producer fails and stops the run",
       {{"fail", true}, {"stop_on_error", true}},
       Json::object(),
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both state and output are removed so each case starts with no marks and an empty output.
    fs::remove_all(home.pavix_dir() / "state");
    fs::remove(output);
    store_pair(c.producer_extra, c.consumer_extra);
    engine.execute_workflow("pair", true);
    EXPECT_EQ(lines_in_output(), c.output);
    StateManager state("pair");
    EXPECT_EQ(state.is_file_processed(inbox / "a.pdf"), c.processed);
    EXPECT_EQ(state.get_processed_file_count(), c.processed ? 2u : 0u);
  }

  // After a failed consumer the next run reads the same inputs again, and writes them once.
  fs::remove_all(home.pavix_dir() / "state");
  fs::remove(output);
  store_pair(Json::object(), {{"fail_before", true}});
  engine.execute_workflow("pair", true);
  store_pair();
  engine.execute_workflow("pair", true);
  engine.execute_workflow("pair", true);
  EXPECT_EQ(lines_in_output(), 2u);
}

// The rename over the target fails (the target is a folder): the intent is withdrawn, the
// temporary file removed, and the inputs stay unprocessed.
TEST_F(DeferredMarksTest, AnOutputThatCannotBePutInPlaceLeavesTheInputsUnprocessed) {
  // A non-empty folder at the output path stops the rename, so the consumer fails. No input is
  // marked, and no ".out.txt" temporary file stays behind.
  fs::create_directories(output / "in the way");
  store_pair();
  ExecutionResult result = engine.execute_workflow("pair", true);
  ASSERT_EQ(result.action_results.size(), 2u);
  EXPECT_FALSE(result.action_results[1].success);
  EXPECT_EQ(StateManager("pair").get_processed_file_count(), 0u);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(home.path())) {
    entries += entry.path().filename().string().starts_with(".out.txt") ? 1 : 0;
  }
  EXPECT_EQ(entries, 0u);
}

// Marks that cannot be journaled (here the file size limit stops every write) fail the action
// that made them: the next run would do its work again.
TEST_F(DeferredMarksTest, AnActionWhoseProgressCannotBeSavedFails) {
  // Lowers the file size limit to 1 byte only around a direct registry.execute of produce, then
  // restores it. The producer's work happens, but saving its marks cannot.
  registry.register_action(
      "produce_unsaved", [this](const ActionSettings& s, ActionContext& c, StateManager& state) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const struct rlimit original = limit;
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ActionResult result = registry.execute(
            Json{{"type", "produce"}, {"folder", s.get_string("folder")}}, c, state);
        ::setrlimit(RLIMIT_FSIZE, &original);
        return result;
      });
  store("alone", Json::array({{{"type", "produce_unsaved"}, {"folder", inbox.string()}}}));
  // SIGXFSZ is ignored so an oversized write fails with an error instead of ending the test
  // process.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ExecutionResult result = engine.execute_workflow("alone", true);
  ::signal(SIGXFSZ, previous);
  ASSERT_EQ(result.action_results.size(), 1u);
  EXPECT_FALSE(result.action_results[0].success);
  // The producer's own message is kept and extended with the reason its progress was not saved.
  EXPECT_NE(result.action_results[0].message.find(
                "produced (but its progress could not be saved: cannot write "),
            std::string::npos)
      << result.action_results[0].message;
}

// No later action uses the data, so the marks are saved at once.
TEST_F(DeferredMarksTest, MarksOfAnActionNobodyConsumesAreImmediate) {
  store("alone", Json::array({{{"type", "produce"}, {"folder", inbox.string()}},
                              {{"type", "log_message"}, {"message", "no data taken"}}}));
  engine.execute_workflow("alone", true);
  EXPECT_EQ(StateManager("alone").get_processed_file_count(), 2u);
}

TEST_F(DeferredMarksTest, ARunningWorkflowIsNotRunAgain) {
  store_pair();
  // The test itself holds the run lock, so the refusal names this process's pid.
  std::optional<FileLock> held = FileLock::try_acquire(StateManager::run_lock_file("pair"));
  ASSERT_TRUE(held);
  ExecutionResult result = engine.execute_workflow("pair", true);
  EXPECT_TRUE(result.refused);
  EXPECT_EQ(result.status, ExecutionStatus::failure);
  EXPECT_EQ(result.error_message,
            fmt::format("Workflow 'pair' is already running (pid {})", ::getpid()));
  EXPECT_EQ(result.actions_executed, 0);
  // A refused run leaves no state file, no journal and no output.
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "state" / "pair_state.json"));
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "state" / "pair_state.journal"));
  EXPECT_FALSE(fs::exists(output));

  // A preview takes no lock.
  EXPECT_EQ(engine.execute_workflow("pair", false, {}, Json(), /*preview=*/true).status,
            ExecutionStatus::success);
  // After the lock is released the run succeeds and removes its lock file.
  held.reset();
  EXPECT_EQ(engine.execute_workflow("pair", true).status, ExecutionStatus::success);
  EXPECT_FALSE(fs::exists(StateManager::run_lock_file("pair")));
}

TEST_F(DeferredMarksTest, AWorkflowWhoseStateCannotBeSavedDoesNotRun) {
  store_pair();
  // A folder where the journal should go keeps the state from opening, so the run is refused
  // before any action and no output appears.
  fs::create_directories(home.pavix_dir() / "state" / "pair_state.journal");
  ExecutionResult result = engine.execute_workflow("pair", true);
  EXPECT_TRUE(result.refused);
  ASSERT_TRUE(result.error_message);
  EXPECT_NE(result.error_message->find("Cannot run workflow 'pair': the state of workflow 'pair' "
                                       "cannot be saved: cannot open "),
            std::string::npos)
      << *result.error_message;
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace pavix
