/*
 * Checks ActionResult and ExecutionResult, the records of one action and of a whole workflow run.
 * The tests cover how empty data is normalised and how the final status follows from counts of
 * succeeded and failed actions. They also check the summary text, the key order of both dictionary
 * forms and the shape of new execution ids.
 */
#include <gtest/gtest.h>

#include <regex>

#include "engine/action_result.hpp"

namespace pavix {
namespace {

TEST(ActionResult, EmptyOrFalseDataBecomesEmptyObject) {
  // Each falsy or empty Json value, including 0 and an empty string, becomes an empty object,
  // while a non-empty object passes through unchanged.
  for (const Json& data : {Json(), Json(false), Json(0), Json::array(), Json::object(), Json("")}) {
    EXPECT_EQ(ActionResult(true, "m", data).data, Json::object()) << data.dump();
  }
  EXPECT_EQ(ActionResult(true, "m", Json{{"count", 2}}).data, (Json{{"count", 2}}));
  Json dict = ActionResult(false, "bad").to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : dict.items()) keys.push_back(k);
  // The comparison is over an ordered vector, so the order of keys in the dictionary is part of
  // what is tested, not only the set.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "message", "data", "timestamp"}));
}

TEST(ExecutionResult, StatusRules) {
  struct Case {
    int succeeded, failed;
    bool already_failed;
    ExecutionStatus expected;
  } cases[] = {
      {0, 0, false, ExecutionStatus::success}, {3, 0, false, ExecutionStatus::success},
      {2, 1, false, ExecutionStatus::partial}, {0, 2, false, ExecutionStatus::failure},
      {2, 0, true, ExecutionStatus::failure},
  };
  // After mark_completed, no failures gives success even with zero actions, a mix gives partial,
  // only failures gives failure, and a failure set before completion stays failure even when every
  // action succeeded.
  for (const auto& c : cases) {
    ExecutionResult result("w");
    EXPECT_EQ(result.status, ExecutionStatus::pending);
    result.mark_running();
    // Setting status directly plays a run that failed before its actions; the case with 2
    // successes expects mark_completed to leave that failure in place.
    if (c.already_failed) result.status = ExecutionStatus::failure;
    for (int i = 0; i < c.succeeded; ++i) result.add_action_result("t", ActionResult::ok("ok"));
    for (int i = 0; i < c.failed; ++i) result.add_action_result("t", ActionResult::failure("no"));
    result.mark_completed();
    EXPECT_EQ(result.status, c.expected) << c.succeeded << "/" << c.failed;
    EXPECT_EQ(result.actions_executed, c.succeeded + c.failed);
  }
}

TEST(ExecutionResult, SummaryAndDict) {
  ExecutionResult result("backup");
  result.mark_running();
  result.add_action_result("a", ActionResult::ok("fine"));
  result.add_action_result("b", ActionResult::failure("broken"));
  result.mark_completed();
  // The duration is matched as digits, a point and exactly two decimals, since the elapsed time
  // differs between runs.
  EXPECT_TRUE(std::regex_match(result.get_summary(),
                               std::regex("Workflow 'backup' execution partial\nDuration: "
                                          "\\d+\\.\\d\\ds\nActions: 1/2 succeeded, 1 failed")))
      << result.get_summary();

  Json dict = result.to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : dict.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"workflow_id", "status", "started_at", "completed_at",
                                      "duration_seconds", "actions_executed", "actions_succeeded",
                                      "actions_failed", "action_results", "error_message"}));
  EXPECT_EQ(dict["action_results"][1]["action_type"], "b");
  EXPECT_EQ(dict["action_results"][1]["message"], "broken");
  EXPECT_TRUE(dict["error_message"].is_null());

  // A result never marked running and with no actions ends its summary at the 0/0 count with no
  // failed part, unlike the 1/2 summary above.
  ExecutionResult clean("x");
  clean.mark_completed();
  EXPECT_EQ(clean.get_summary().substr(clean.get_summary().rfind('\n') + 1),
            "Actions: 0/0 succeeded");
}

TEST(ExecutionId, Format) {
  // The expected form is the workflow id, an 8-digit group, a 6-digit group and 8 lowercase hex
  // characters, joined by underscores.
  EXPECT_TRUE(std::regex_match(new_execution_id("backup-files"),
                               std::regex("backup-files_\\d{8}_\\d{6}_[0-9a-f]{8}")));
}

}  // namespace
}  // namespace pavix
