// Result data built on demand: a large entry reaches a following action whole, and is never
// built when no action follows.
#include <gtest/gtest.h>

#include "engine/action_registry.hpp"
#include "engine/workflow_engine.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/workflow_store.hpp"
#include "support/temp_home.hpp"

namespace pavix {
namespace {

// Each test gets a fresh temporary home, registry and engine; builds counts how often the deferred
// entry is produced, while received and contexts record what the following action saw.
class DeferredDataTest : public ::testing::Test {
 protected:
  DeferredDataTest() {
    logger().reopen_for_testing();
    // The table action's result carries only {"rows": 2} up front; the "data" entry is left as a
    // function in result.deferred, so it costs nothing until something asks for it.
    registry.register_action("table", [this](const ActionSettings&, ActionContext&, StateManager&) {
      ActionResult result = ActionResult::ok("made", Json{{"rows", 2}});
      result.deferred = std::make_shared<DeferredEntries>(
          DeferredEntries{{"data", [this] {
                             // Counted on every call, so the tests can tell a single build from
                             // none or from several.
                             ++builds;
                             return Json::array({{{"a", "1"}}, {{"a", "2"}}});
                           }}});
      return result;
    });
    // Keeps the "data" setting and the previous result data apart, so both ways the deferred entry
    // can reach a following action are checked.
    registry.register_action("record",
                             [this](const ActionSettings& s, ActionContext& c, StateManager&) {
                               received.push_back(s.get("data"));
                               contexts.push_back(c.last_result_data);
                               return ActionResult::ok("recorded");
                             });
  }
  ~DeferredDataTest() override { logger().reopen_for_testing(); }

  void store(Json actions) {
    save_workflow(Json{{"id", "w"}, {"instruction", "test"}, {"actions", std::move(actions)}});
  }

  testing::TempHome home;
  ActionRegistry registry;
  WorkflowEngine engine{registry};
  int builds = 0;
  std::vector<Json> received;
  std::vector<Json> contexts;
};

TEST_F(DeferredDataTest, AFollowingActionReceivesTheWholeData) {
  // use_previous_data on the second action is what asks for the table's deferred data.
  store(Json::array({{{"type", "table"}}, {{"type", "record"}, {"use_previous_data", true}}}));
  ExecutionResult result = engine.execute_workflow("w");
  ASSERT_EQ(result.status, ExecutionStatus::success);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], Json::parse(R"([{"a":"1"},{"a":"2"}])"));
  EXPECT_EQ(contexts[0], Json::parse(R"({"rows":2,"data":[{"a":"1"},{"a":"2"}]})"));
  // The setting and the context both hold the data, yet it was built only once.
  EXPECT_EQ(builds, 1);
  // The run's record shows the data whole, keys in order.
  EXPECT_EQ(result.to_dict()["action_results"][0]["data"].dump(),
            R"({"rows":2,"data":[{"a":"1"},{"a":"2"}]})");
}

TEST_F(DeferredDataTest, NothingIsBuiltWhenNoActionFollows) {
  store(Json::array({{{"type", "table"}}}));
  ExecutionResult result = engine.execute_workflow("w");
  ASSERT_EQ(result.status, ExecutionStatus::success);
  // With no following action the entry is never built, and the stored result keeps only its eager
  // part.
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(result.action_results[0].data, Json::parse(R"({"rows":2})"));
}

}  // namespace
}  // namespace pavix
