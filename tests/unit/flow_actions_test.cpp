// The flow-control actions through the real engine and registry: folder watching (with instant
// pauses), conditions on the previous result, nested action lists, chained workflows with the
// engine's depth and cycle limits, and a run asked to stop between its actions.
#include "actions/flow/flow_actions.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "actions/catalogue.hpp"
#include "actions/flow/pacing.hpp"
#include "engine/action_registry.hpp"
#include "engine/stop_flag.hpp"
#include "engine/workflow_engine.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/workflow_store.hpp"
#include "support/action_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::has;
using testing::run_handler;
using testing::write_text;

class FlowTest : public ::testing::Test {
 protected:
  // Calls logger().reopen_for_testing() and reset_stop_for_testing() before each test, so every
  // test starts from the same logger and stop-flag state whatever ran before it in the process.
  FlowTest() {
    logger().reopen_for_testing();
    reset_stop_for_testing();
  }
  // Does the same resets again on the way out, so a test that asks for a stop or sends a signal
  // leaves nothing set for the tests that follow.
  ~FlowTest() override {
    reset_stop_for_testing();
    logger().reopen_for_testing();
  }

  // Saves a workflow under `id` with a fixed instruction. The engine later loads it by that id in
  // execute_workflow.
  void store(const std::string& id, Json actions) {
    save_workflow(Json{{"id", id}, {"instruction", "test"}, {"actions", std::move(actions)}});
  }
  // Reads the per-workflow state file the engine writes after a run. Tests look at its
  // execution_history, whose first entry is the run just made.
  Json state_file(const std::string& id) {
    return read_json_file(home.pavix_dir() / "state" / (id + "_state.json"));
  }
  // Returns the whole log file as text, so tests can check for messages that are logged but not
  // returned, such as condition errors or chain-depth errors.
  std::string log_text() { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  // Must be declared before `h`: members are initialised in declaration order, and `h` is taken
  // from home.path().
  testing::TempHome home;
  // Settings such as "~/in" resolve under this folder, as the expected messages show with (h /
  // "in").
  fs::path h = home.path();
};

// --- watch_folder -------------------------------------------------------------------------

TEST_F(FlowTest, WatchFolderReportsUnprocessedFilesAndMarksNothing) {
  // Three files, of which only the two .pdf files match the pattern. One of those is marked
  // processed, so b.pdf is the only new file.
  write_text(h / "in" / "a.pdf", "a");
  write_text(h / "in" / "b.pdf", "b");
  write_text(h / "in" / "c.txt", "c");
  StateManager state("w");
  state.mark_file_processed(h / "in" / "a.pdf");
  const Json action{{"type", "watch_folder"}, {"folder", "~/in"}, {"pattern", "*.pdf"}};
  std::string out;
  for (int run = 0; run < 2; ++run) {  // the same answer both times: nothing is marked
    ActionResult result = run_handler(&actions::watch_folder, action, state, out);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Found 1 new files in " + (h / "in").string());
    // total_files counts every pattern match, processed or not (a.pdf and b.pdf), while new_files
    // leaves out the processed a.pdf. c.txt is never counted.
    EXPECT_EQ(result.data["total_files"], 2);
    EXPECT_EQ(result.data["new_files"], 1);
    EXPECT_EQ(result.data["files"], Json::array({(h / "in" / "b.pdf").string()}));
  }
  // A folder that doesn't exist gives a failed result, not an exception. The message carries the
  // path with "~" already expanded.
  ActionResult missing = run_handler(&actions::watch_folder, {{"folder", "~/nope"}}, state, out);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Folder does not exist: " + (h / "nope").string());
}

// --- watch_folder_trigger -------------------------------------------------------------------

TEST_F(FlowTest, WatchTriggerMarksFilesAsTheyAppearAndStopsAtMaxRuns) {
  fs::create_directories(h / "drop");
  write_text(h / "drop" / "first.txt", "1");
  // The same state id as the other watch tests. The trigger records into it the files it finds.
  StateManager state("w");
  // Each pause is instant; between polls files appear: one, none (an empty poll), two.
  std::vector<std::chrono::milliseconds> pauses;
  int poll = 0;
  // The first callable is handed each pause instead of sleeping. It returns false every time, and
  // the watch goes on polling; writing files inside it makes them appear exactly between two
  // polls.
  actions::PacingOverride pacing({[&](std::chrono::milliseconds pause) {
                                    pauses.push_back(pause);
                                    ++poll;
                                    // Files are written on the second pause only, so the poll
                                    // after the first pause finds nothing new. runs counts only
                                    // polls that found files: max_runs 2 is reached on the third
                                    // poll, and no third pause follows.
                                    if (poll == 2) {
                                      write_text(h / "drop" / "second.txt", "2");
                                      write_text(h / "drop" / "third.txt", "3");
                                    }
                                    return false;
                                  },
                                  nullptr});
  std::string out;
  ActionResult result =
      run_handler(&actions::watch_folder_trigger,
                  {{"folder", "~/drop"}, {"interval_seconds", 2.5}, {"max_runs", 2}}, state, out);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Watched folder and triggered on 3 files");
  EXPECT_EQ(result.data["runs"], 2);
  EXPECT_EQ(result.data["triggered_count"], 3);
  EXPECT_EQ(result.data["files"][0], (h / "drop" / "first.txt").string());
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{2500ms, 2500ms}));
  // Unlike watch_folder, the trigger marks each file it reports as processed. That is why a file
  // is never reported twice across polls.
  for (const char* name : {"first.txt", "second.txt", "third.txt"}) {
    EXPECT_TRUE(state.is_file_processed(h / "drop" / name)) << name;
  }
  EXPECT_TRUE(has(out, "  🔍 Watching folder: " + (h / "drop").string())) << out;
  EXPECT_TRUE(has(out, "  Check interval: 2.5s\n  Max runs: 2\n"));
  EXPECT_TRUE(has(out, "  ✨ Found 1 new files!\n    • first.txt"));
  EXPECT_TRUE(has(out, "  ✨ Found 2 new files!"));
  EXPECT_TRUE(has(out, "\n  ✓ Reached max runs (2). Stopping watch.\n"));
  // Checked through the dumped text so the test holds whatever layout the processed_files entries
  // have, as long as a trigger_time is stored.
  EXPECT_TRUE(state.state()["processed_files"].dump().find("trigger_time") != std::string::npos);
}

TEST_F(FlowTest, WatchTriggerEndsAtOnceWhenTheRunIsAskedToStop) {
  fs::create_directories(h / "drop");
  StateManager state("w");
  // Writes a file for the first poll to find, then asks for a stop 50 ms later, while the watch is
  // in its hour-long pause.
  std::thread stopper([&] {
    write_text(h / "drop" / "late.txt", "x");
    std::this_thread::sleep_for(50ms);
    request_stop();
  });
  // The real pause of an hour: only the stop request can end it.
  std::string out;
  // Timing the whole call shows the pause was cut short rather than served.
  const auto started = std::chrono::steady_clock::now();
  ActionResult result = run_handler(&actions::watch_folder_trigger,
                                    {{"folder", "~/drop"}, {"interval_seconds", 3600}}, state, out);
  stopper.join();
  // A bound far below the 3600-second interval: only an early wake from the stop request can meet
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(has(out, "  Max runs: unlimited\n"));
  EXPECT_TRUE(has(out, "Watch stopped"));
}

TEST_F(FlowTest, WatchTriggerTakesCtrlCAndOnlyThatWatchEnds) {
  fs::create_directories(h / "drop");
  write_text(h / "drop" / "a.txt", "a");
  StateManager state("w");
  // deliver_interrupt returns false while no watch takes interrupts, so the thread retries every 5
  // ms until the watch has started.
  std::thread interrupter([] {
    // What the program's SIGINT handler does; delivered only once a watch takes interrupts.
    while (!deliver_interrupt()) std::this_thread::sleep_for(5ms);
  });
  std::string out;
  ActionResult result = run_handler(&actions::watch_folder_trigger,
                                    {{"folder", "~/drop"}, {"interval_seconds", 3600}}, state, out);
  // Joining before the checks makes sure the interrupt was delivered, which the thread only does
  // once deliver_interrupt succeeds.
  interrupter.join();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(has(out, "\n\n  ⏹️  Watch stopped by user\n")) << out;
  EXPECT_FALSE(stop_requested());     // the interrupt ends the watch, not the run
  EXPECT_FALSE(deliver_interrupt());  // no watch takes it any more
}

// Bad settings fail in two ways. A negative interval gives a failed result naming the setting,
// while a string where a number is expected throws SettingError out of the handler.
TEST_F(FlowTest, WatchTriggerRefusesBadSettings) {
  StateManager state("w");
  fs::create_directories(h / "drop");
  std::string out;
  ActionResult negative = run_handler(&actions::watch_folder_trigger,
                                      {{"folder", "~/drop"}, {"interval_seconds", -1}}, state, out);
  EXPECT_FALSE(negative.success);
  EXPECT_TRUE(has(negative.message, "interval_seconds")) << negative.message;
  EXPECT_THROW(run_handler(&actions::watch_folder_trigger,
                           {{"folder", "~/drop"}, {"interval_seconds", "60"}}, state, out),
               SettingError);
  ActionResult missing =
      run_handler(&actions::watch_folder_trigger, {{"folder", "~/nope"}}, state, out);
  // A missing folder is reported with the same message watch_folder uses.
  EXPECT_EQ(missing.message, "Folder does not exist: " + (h / "nope").string());
}

// --- conditional_action ---------------------------------------------------------------------

class ConditionTest : public FlowTest {
 protected:
  // A private registry with two real handlers and two test actions. emit returns its emit_data
  // setting as data (an empty object by default). record stores the data it is given, and whether
  // its context carries an engine, and returns success from succeed (default true) with emit_data
  // as its data.
  ConditionTest() {
    registry.register_action("conditional_action", &actions::conditional_action);
    registry.register_action("log_message", &actions::log_message);
    registry.register_action("emit", [](const ActionSettings& s, ActionContext&, StateManager&) {
      return ActionResult::ok("emitted", s.get("emit_data", Json::object()));
    });
    registry.register_action(
        "record", [this](const ActionSettings& s, ActionContext& c, StateManager&) {
          // With use_previous_data set, "data" holds the previous action's data, as the
          // chosen-list test shows. Without it, nothing is stored there to read.
          received.push_back(s.get("data"));
          has_engine.push_back(c.engine != nullptr);
          return ActionResult(s.get_bool("succeed", true), "recorded", s.get("emit_data"));
        });
  }

  // Runs emit (with `previous`) then the conditional; returns the conditional's record.
  ActionResultRecord run_condition(const Json& previous, const Json& condition_action) {
    Json actions = Json::array();
    if (!previous.is_null()) actions.push_back({{"type", "emit"}, {"emit_data", previous}});
    Json conditional = condition_action;
    conditional["type"] = "conditional_action";
    actions.push_back(conditional);
    store("cond", actions);
    ::testing::internal::CaptureStdout();
    ExecutionResult result = engine.execute_workflow("cond");
    out = ::testing::internal::GetCapturedStdout();
    // The conditional is always the last action stored, so the last record is its own.
    return result.action_results.back();
  }

  // Declared before `engine`, which keeps a reference to it, so the registry is built first and
  // outlives the engine.
  ActionRegistry registry;
  WorkflowEngine engine{registry};
  std::vector<Json> received;
  std::vector<bool> has_engine;
  std::string out;
};

TEST_F(ConditionTest, ComparisonRules) {
  struct Case {
    Json field_value;
    std::string op;
    Json value;
    bool holds;
    // An empty line means the case doesn't check the printed condition line.
    std::string line;  // the printed condition line
  };
  // The cases pin the comparison rules. Ordering operators turn numeric strings into numbers and
  // print them as floats (80 becomes 80.0). "==" and "!=" compare without conversion, so 85.2 ==
  // "85.2" is false and "80" != 80 is true. Two strings are ordered as text. contains also accepts
  // a list or a number on the left.
  const std::vector<Case> cases = {
      {85.2, ">", 80, true, "  Condition: 85.2 > 80.0 = True"},
      {85.2, ">", "80", true, "  Condition: 85.2 > 80.0 = True"},
      {"85.2", "<=", 90, true, "  Condition: 85.2 <= 90.0 = True"},
      {85.2, "==", "85.2", false, "  Condition: 85.2 == 85.2 = False"},
      {85.2, "==", 85.2, true, "  Condition: 85.2 == 85.2 = True"},
      {"80", "!=", 80, true, "  Condition: 80 != 80 = True"},
      {"apple", "<", "banana", true, "  Condition: apple < banana = True"},
      {"error: disk full", "contains", "disk", true, ""},
      {Json::array({"a", "b"}), "contains", "'b'", true, ""},
      {12, "contains", "2", true, ""},
      {true, ">=", 1, true, ""},
  };
  for (const auto& c : cases) {
    ActionResultRecord record =
        run_condition({{"x", c.field_value}},
                      {{"condition", {{"field", "x"}, {"operator", c.op}, {"value", c.value}}}});
    // Names the failing case in the test output, since every case runs in one test.
    SCOPED_TRACE(c.field_value.dump() + " " + c.op + " " + c.value.dump());
    ASSERT_TRUE(record.success) << record.message;
    EXPECT_EQ(record.data["condition_result"], c.holds);
    // No if_true or if_false list is given, so the conditional only reports the outcome and runs
    // nothing.
    EXPECT_EQ(record.message, std::string("Condition evaluated to ") +
                                  (c.holds ? "True" : "False") + ", no actions to execute");
    if (!c.line.empty()) {
      EXPECT_TRUE(has(out, c.line + "\n")) << out;
    }
  }
}

TEST_F(ConditionTest, ComparisonsThatCannotBeMadeFailTheAction) {
  struct Case {
    Json field_value;
    std::string op;
    Json value;
    std::string message;
  };
  // An unknown operator, ordering a non-numeric string against a number, contains with a number as
  // the value, and ordering two objects each fail the action. Only the first has a fully fixed
  // message; the others are checked by prefix.
  const std::vector<Case> cases = {
      {5, "~=", 5, "Failed to evaluate condition: '~='"},
      {"abc", ">", 5, ""},
      {"abc", "contains", 5, ""},
      {Json::object({{"k", 1}}), "<", Json::object(), ""},
  };
  for (const auto& c : cases) {
    ActionResultRecord record =
        run_condition({{"x", c.field_value}},
                      {{"condition", {{"field", "x"}, {"operator", c.op}, {"value", c.value}}}});
    SCOPED_TRACE(c.op);
    EXPECT_FALSE(record.success);
    if (!c.message.empty()) {
      EXPECT_EQ(record.message, c.message);
    } else {
      EXPECT_TRUE(has(record.message, "Failed to evaluate condition: '" + c.op + "'"))
          << record.message;
    }
  }
  // Besides failing the action, the error is also written to the log.
  EXPECT_TRUE(has(log_text(), "Error evaluating condition: '~='"));
}

TEST_F(ConditionTest, MissingConditionPreviousResultOrField) {
  // A null `previous` stores no emit, so the conditional has no previous result at all.
  EXPECT_EQ(run_condition(nullptr, {{"condition", {{"field", "x"}, {"value", 1}}}}).message,
            "No previous result to evaluate condition against");
  EXPECT_EQ(run_condition({{"y", 1}}, {{"condition", {{"field", "x"}, {"value", 1}}}}).message,
            "Field 'x' not found in previous result");
  // A field whose value is null counts as not found, just like an absent field.
  EXPECT_EQ(run_condition({{"x", nullptr}}, {{"condition", {{"field", "x"}}}}).message,
            "Field 'x' not found in previous result");
  EXPECT_EQ(run_condition({{"x", 1}}, Json::object()).message, "Must specify 'condition'");
  // An empty condition object is treated the same as no condition.
  EXPECT_EQ(run_condition({{"x", 1}}, {{"condition", Json::object()}}).message,
            "Must specify 'condition'");
  // The default test is field "" == "".
  EXPECT_TRUE(run_condition({{"x", 1}}, {{"condition", {{"operator", "=="}}}})
                  .message.starts_with("Field '' not found"));
}

TEST_F(ConditionTest, RunsTheChosenListThroughTheEngineWithPreviousData) {
  // The if_true list mixes a record that emits data, a record told to fail, an unknown type and an
  // action with no type. All four are attempted in order.
  ActionResultRecord record = run_condition(
      {{"disk_percent_used", 85.2}},
      {{"condition", {{"field", "disk_percent_used"}, {"operator", ">"}, {"value", 80}}},
       {"if_true",
        {{{"type", "record"}, {"use_previous_data", true}, {"emit_data", {{"files", {"f"}}}}},
         {{"type", "record"}, {"use_previous_data", true}, {"succeed", false}},
         {{"type", "nonexistent"}},
         {{"message", "no type"}}}},
       {"if_false", {{{"type", "record"}}}}});
  EXPECT_FALSE(record.success);  // one chosen action failed; the list still went on
  // The count covers all four attempted actions, including the failed ones.
  EXPECT_EQ(record.message, "Condition: True, executed 4 actions");
  // Only the two record actions store anything. The unknown and typeless entries never reach a
  // handler.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (Json{{"disk_percent_used", 85.2}}));  // the tested data
  // Previous data inside the list comes from the action before it in the list: the second record
  // sees the first record's emit_data.
  EXPECT_EQ(received[1], Json::array({"f"}));                   // the first nested action's
  // Nested actions run through the engine, so each context carries the engine pointer.
  EXPECT_EQ(has_engine, (std::vector<bool>{true, true}));
  const Json& executed = record.data["executed_actions"];
  ASSERT_EQ(executed.size(), 4u);
  // Each executed entry holds only the action, success and message, not the action's data.
  EXPECT_EQ(executed[0], (Json{{"action", "record"}, {"success", true}, {"message", "recorded"}}));
  EXPECT_EQ(executed[1]["success"], false);
  EXPECT_EQ(executed[2]["message"], "Unknown action type: nonexistent");
  EXPECT_EQ(executed[3]["action"], "unknown");
  EXPECT_TRUE(has(out, "  ✓ Executing 4 actions (condition = True)\n"));
  // The outer run counts only its own two actions (emit and the conditional), not the four nested
  // ones.
  EXPECT_EQ(state_file("cond")["execution_history"][0]["details"]["actions_executed"], 2);
}

TEST_F(ConditionTest, FalseChoosesTheOtherList) {
  // No operator is given, so the default "==" compares "ok" with "failed", which is false. The
  // failing record sits in the unused list.
  ActionResultRecord record = run_condition(
      {{"status", "ok"}}, {{"condition", {{"field", "status"}, {"value", "failed"}}},
                           {"if_true", {{{"type", "record"}, {"succeed", false}}}},
                           {"if_false", {{{"type", "log_message"}, {"message", "fine"}}}}});
  EXPECT_TRUE(record.success);
  EXPECT_EQ(record.message, "Condition: False, executed 1 actions");
  EXPECT_TRUE(received.empty());
}

// --- chain_workflow -------------------------------------------------------------------------

class ChainTest : public FlowTest {
 protected:
  // Runs a workflow through the full built-in registry and throws away its printed output.
  ExecutionResult run(const std::string& id) {
    ::testing::internal::CaptureStdout();
    ExecutionResult result = engine.execute_workflow(id, true);
    ::testing::internal::GetCapturedStdout();
    return result;
  }
  // Builds a chain_workflow action. Keys in `extra` are copied over it, so they can add settings
  // such as condition or pass_data.
  static Json chain(const std::string& to, Json extra = Json::object()) {
    Json action{{"type", "chain_workflow"}, {"workflow_id", to}};
    for (auto& [key, value] : extra.items()) action[key] = value;
    return action;
  }
  static Json log(const std::string& message) {
    return {{"type", "log_message"}, {"message", message}};
  }
  WorkflowEngine engine{builtin_registry()};
};

TEST_F(ChainTest, TenWorkflowsRunNestedAndTheEleventhIsRefused) {
  // w1 to w10 each log, then chain to the next workflow. w11 only logs and would be the eleventh
  // level.
  for (int i = 1; i <= 11; ++i) {
    Json actions = Json::array({log("step " + std::to_string(i))});
    if (i < 11) actions.push_back(chain("w" + std::to_string(i + 1)));
    store("w" + std::to_string(i), actions);
  }
  ExecutionResult outer = run("w1");
  // w1..w10 each ran their log; w10's chain to w11 was refused, which fails every link above.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(state_file("w" + std::to_string(i))["execution_history"].size(), 1u) << i;
  }
  // The refused chain never starts w11, so no state file is written for it.
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "state" / "w11_state.json"));
  // Partial because each workflow's log succeeded while its chain action failed.
  EXPECT_EQ(outer.status, ExecutionStatus::partial);
  const Json innermost = state_file("w10")["execution_history"][0];
  EXPECT_EQ(innermost["status"], "partial");
  EXPECT_TRUE(has(log_text(), "Max chain depth (10) exceeded"));

  // The chained result of w1 holds w2's run, whose own chain action names w3, and so on down.
  Json link = outer.action_results[1].data;
  // Each pass moves one level down through the chain action at index 1 (after the log). After nine
  // passes `link` is w10's chain data, whose chained result carries the depth error.
  for (int i = 2; i <= 10; ++i) {
    ASSERT_EQ(link["chained_workflow_id"], "w" + std::to_string(i));
    link = link["chained_result"]["action_results"][1]["data"];
  }
  EXPECT_EQ(link["chained_result"]["error_message"], "Max chain depth (10) exceeded");
  // The outer link reports "Unknown error" rather than the depth message, which appears only at
  // the innermost level.
  EXPECT_EQ(outer.action_results[1].message, "Chained workflow 'w2' failed: Unknown error");

  // Nine links below the outermost are within the limit.
  store("w10", Json::array({log("step 10")}));
  EXPECT_EQ(run("w1").status, ExecutionStatus::success);
}

TEST_F(ChainTest, CyclesAndMissingWorkflowsFailTheChainAndTheRunGoesOn) {
  // A workflow that chains to itself: the chain action fails, but the run goes on to the log after
  // it.
  store("self", Json::array({chain("self"), log("after")}));
  ExecutionResult self = run("self");
  ASSERT_EQ(self.action_results.size(), 2u);
  EXPECT_EQ(self.action_results[0].message,
            "Chained workflow 'self' failed: Circular dependency detected in workflow chain");
  EXPECT_TRUE(self.action_results[1].success);

  store("a", Json::array({chain("b")}));
  store("b", Json::array({chain("a")}));
  // a's only action fails, so the whole run is a failure rather than partial. The log names the
  // full loop.
  ExecutionResult a = run("a");
  EXPECT_EQ(a.status, ExecutionStatus::failure);
  EXPECT_TRUE(has(log_text(), "Circular dependency detected: a -> b -> a"));

  store("m", Json::array({chain("ghost")}));
  EXPECT_EQ(run("m").action_results[0].message,
            "Chained workflow 'ghost' failed: Workflow 'ghost' not found");
}

TEST_F(ChainTest, ConditionsOnThePreviousAction) {
  store("target", Json::array({log("chained")}));
  // on_failure after a successful log skips the chain. A skip counts as success, and its data
  // gives the reason.
  store("after-ok", Json::array({log("ok"), chain("target", {{"condition", "on_failure"}})}));
  ActionResultRecord skipped = run("after-ok").action_results[1];
  EXPECT_TRUE(skipped.success);
  EXPECT_EQ(skipped.message, "Skipped chaining to 'target' (previous action succeeded)");
  EXPECT_EQ(skipped.data, (Json{{"skipped", true}, {"reason", "previous_action_succeeded"}}));
  // target never ran, so it has no state file yet.
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "state" / "target_state.json"));

  // watch_folder on a missing folder serves as a reliably failing action.
  const Json failing = {{"type", "watch_folder"}, {"folder", "~/missing"}};
  store("after-fail", Json::array({failing, chain("target")}));
  // With no condition set, the chain is also skipped after a failed action.
  EXPECT_EQ(run("after-fail").action_results[1].message,
            "Skipped chaining to 'target' (previous action failed)");

  // "always" chains even after the failing action, and this is the first run of target.
  store("always", Json::array({failing, chain("target", {{"condition", "always"}})}));
  ActionResultRecord chained = run("always").action_results[1];
  EXPECT_TRUE(chained.success) << chained.message;
  EXPECT_EQ(chained.message, "Chained workflow 'target' executed successfully");
  EXPECT_EQ(chained.data["chained_result"]["status"], "success");
  const Json record = state_file("target")["execution_history"][0];
  // A chained run is recorded as not manually triggered.
  EXPECT_EQ(record["details"]["manual_trigger"], false);

  store("first", Json::array({chain("target", {{"condition", "on_failure"}})}));
  // As the first action there is no previous result, so on_failure does not skip, and the chain
  // runs.
  EXPECT_TRUE(run("first").action_results[0].data.contains("chained_result"));

  // An empty workflow_id fails before any lookup.
  store("unnamed", Json::array({chain("")}));
  EXPECT_EQ(run("unnamed").action_results[0].message,
            "workflow_id is required for chain_workflow action");
}

TEST_F(ChainTest, PartialChainedRunFailsTheChainAndPassDataReachesTheContext) {
  // One action succeeds and one fails, so half ends partial, and a partial chained run fails the
  // chain action.
  store("half", Json::array({log("ok"), {{"type", "watch_folder"}, {"folder", "~/missing"}}}));
  store("outer", Json::array({log("start"), chain("half", {{"pass_data", true}})}));
  ActionResultRecord record = run("outer").action_results[1];
  EXPECT_FALSE(record.success);
  EXPECT_EQ(record.message, "Chained workflow 'half' failed: Unknown error");
  EXPECT_EQ(record.data["chained_result"]["status"], "partial");

  // pass_data puts the previous action's data and result into the chained run's context.
  ActionRegistry registry;
  registry.register_action("chain_workflow", &actions::chain_workflow);
  registry.register_action("emit", [](const ActionSettings&, ActionContext&, StateManager&) {
    return ActionResult::ok("emitted", Json{{"total", 3}});
  });
  Json seen;
  // Copies the chain context and adds its own "data" setting, so both can be checked after the
  // run.
  registry.register_action("peek", [&](const ActionSettings& s, ActionContext& c, StateManager&) {
    seen = c.chain_context;
    seen["data"] = s.get("data");
    return ActionResult::ok("peeked");
  });
  WorkflowEngine local(registry);
  store("inner", Json::array({{{"type", "peek"}, {"use_previous_data", true}}}));
  // emit's data and result are the previous action's when the chain runs with pass_data.
  store("passing", Json::array({{{"type", "emit"}}, chain("inner", {{"pass_data", true}})}));
  EXPECT_EQ(local.execute_workflow("passing").status, ExecutionStatus::success);
  EXPECT_EQ(seen["previous_workflow_data"], (Json{{"total", 3}}));
  EXPECT_EQ(seen["previous_workflow_result"]["message"], "emitted");
  EXPECT_TRUE(seen["data"].is_null());  // the chained run's first action sees no previous data
}

TEST_F(ChainTest, WithoutAnEngineTheChainFails) {
  StateManager state("w");
  std::string out;
  // run_handler calls the handler without an engine, and chain_workflow reports that in its
  // message instead of running anything.
  EXPECT_EQ(run_handler(&actions::chain_workflow, {{"workflow_id", "x"}}, state, out).message,
            "chain_workflow requires engine context (internal error)");
}

// --- stopping a run -------------------------------------------------------------------------

TEST_F(FlowTest, AStoppedRunEndsAfterTheCurrentAction) {
  ActionRegistry registry;
  int ran = 0;
  // Asks for a stop during the second call. The engine checks for a stop between actions, so the
  // third work action never starts.
  registry.register_action("work", [&](const ActionSettings&, ActionContext&, StateManager&) {
    if (++ran == 2) request_stop();
    return ActionResult::ok("worked");
  });
  WorkflowEngine engine(registry);
  store("long", Json::array({{{"type", "work"}}, {{"type", "work"}}, {{"type", "work"}}}));
  ExecutionResult result = engine.execute_workflow("long");
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(result.actions_executed, 2);
  // A stopped run counts as a failure even though both executed actions succeeded. The
  // interruption is marked in both the result and the stored details.
  EXPECT_EQ(result.status, ExecutionStatus::failure);
  EXPECT_EQ(result.error_message, "Interrupted after action 2 of 3");
  EXPECT_EQ(state_file("long")["execution_history"][0]["status"], "failure");
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(state_file("long")["execution_history"][0]["details"]["interrupted"], true);
}

// What the program's SIGINT and SIGTERM handlers do: inside a run the first signal asks for a
// stop, a second one (or any outside a run) is left to end the process.
TEST_F(FlowTest, ASignalAsksARunToStopOnceAndOnlyInsideIt) {
  // Outside any StopOnSignalScope the signal is not taken, so the caller would end the process,
  // and no stop is requested.
  EXPECT_FALSE(deliver_stop_signal());
  EXPECT_FALSE(stop_requested());
  {
    // While the scope lives, the first signal is taken as a stop request.
    StopOnSignalScope scope;
    // Waits up to an hour. The wait returns true when a stop, not the timeout, ends it.
    std::thread sleeper([] { EXPECT_TRUE(wait_unless_stopped(3600s)); });
    // Gives the sleeper a head start so the signal lands while it is waiting.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(deliver_stop_signal());
    sleeper.join();  // the signal woke the wait
    EXPECT_TRUE(stop_requested());
    // A second signal inside the same scope is not taken, so the process can be ended.
    EXPECT_FALSE(deliver_stop_signal());
  }
  // Clears the stop requested inside the scope before checking the outside case again.
  reset_stop_for_testing();
  // After the scope has ended, signals are once more left to end the process.
  EXPECT_FALSE(deliver_stop_signal());
}

}  // namespace
}  // namespace pavix
