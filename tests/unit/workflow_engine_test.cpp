#include "engine/workflow_engine.hpp"

#include <gtest/gtest.h>

#include "actions/flow/flow_actions.hpp"
#include "engine/action_registry.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/workflow_store.hpp"
#include "support/temp_home.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

// A registry with handlers that report what they received.
class EngineTest : public ::testing::Test {
 protected:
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
  WorkflowEngine engine{registry};
  std::vector<Json> received;
  std::vector<std::vector<std::string>> chains;
};

TEST_F(EngineTest, RunsActionsInOrderAndRecordsTheRun) {
  store("w", Json::array({{{"type", "log_message"}, {"message", "hi"}}, {{"type", "emit"}}}));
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
  EXPECT_EQ(state["file_operations"].size(), 1u);  // tracking started even with no moves
}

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
    if (!c.stored_data.is_null()) second["data"] = c.stored_data;
    store("p", Json::array({{{"type", "emit"}, {"emit_data", c.emitted}}, second}));
    engine.execute_workflow("p");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], c.expected) << c.emitted.dump();
  }
  // The data handed on in memory is never written back.
  EXPECT_EQ(load_workflow("p")->at("actions")[1]["data"], "kept");
}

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
  EXPECT_EQ(error, "refused token ********: " + std::string(500 - 24, 'e') + " […]");
}

TEST_F(EngineTest, MissingAndUnknownTypesFailCleanly) {
  store("u", Json::array({{{"message", "no type"}}, {{"type", "no_such_action"}}}));
  ExecutionResult result = engine.execute_workflow("u");
  EXPECT_EQ(result.status, ExecutionStatus::failure);
  ASSERT_EQ(result.action_results.size(), 2u);
  EXPECT_EQ(result.action_results[0].action_type, "unknown");
  EXPECT_EQ(result.action_results[0].message, "Action type not specified");
  EXPECT_EQ(result.action_results[1].message, "Unknown action type: no_such_action");
}

TEST_F(EngineTest, LogMessageLevels) {
  logger().reopen_for_testing();
  store("l", Json::array({{{"type", "log_message"}, {"message", "loud"}, {"level", "ERROR"}},
                          {{"type", "log_message"}, {"message", "chatty"}, {"level", "verbose"}},
                          {{"type", "log_message"}, {"message", "x"}, {"level", 5}}}));
  ExecutionResult result = engine.execute_workflow("l");
  EXPECT_TRUE(result.action_results[0].success);
  EXPECT_TRUE(result.action_results[1].success);
  EXPECT_FALSE(result.action_results[2].success);
  EXPECT_EQ(result.action_results[2].message.rfind("Action execution failed: ", 0), 0u);
  std::string log = testing::read_text(home.pavix_dir() / "logs" / "pavix.log");
  EXPECT_NE(log.find(" - ERROR - loud\n"), std::string::npos);
  EXPECT_NE(log.find(" - INFO - chatty\n"), std::string::npos);
  logger().reopen_for_testing();
}

TEST_F(EngineTest, NotStoredIsAFailureAndWritesNoState) {
  ExecutionResult result = engine.execute_workflow("ghost");
  EXPECT_EQ(result.status, ExecutionStatus::failure);
  EXPECT_EQ(result.error_message, "Workflow 'ghost' not found");
  EXPECT_FALSE(std::filesystem::exists(home.pavix_dir() / "state" / "ghost_state.json"));
}

TEST_F(EngineTest, EmptyActionsSucceedWithoutARecord) {
  store("e", Json::array());
  ExecutionResult result = engine.execute_workflow("e");
  EXPECT_EQ(result.status, ExecutionStatus::success);
  EXPECT_EQ(result.actions_executed, 0);
  StateManager state("e");
  EXPECT_EQ(state.get_execution_history().size(), 0u);
}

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
  EXPECT_FALSE(state.contains("file_operations"));
  ASSERT_EQ(state["execution_history"].size(), 1u);
  EXPECT_EQ(state["execution_history"][0]["status"], "success");
}

TEST_F(EngineTest, CyclesAndDepthAreRefused) {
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
  ExecutionResult outer = engine.execute_workflow("w1");  // w1..w10: ten runs
  EXPECT_EQ(outer.status, ExecutionStatus::success);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].size(), 10u);

  ExecutionResult too_deep = engine.execute_workflow("w0");  // w0..w10: eleven
  EXPECT_EQ(too_deep.status, ExecutionStatus::failure);
  ExecutionResult direct =
      engine.execute_workflow("x", false, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  EXPECT_EQ(direct.error_message, "Max chain depth (10) exceeded");
}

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
  EXPECT_EQ((*info)["triggers"], Json::array());
  EXPECT_EQ((*info)["state"]["workflow_id"], "v5");
}

}  // namespace
}  // namespace pavix
