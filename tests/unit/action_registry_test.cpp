#include "engine/action_registry.hpp"

#include <gtest/gtest.h>

#include <set>

#include "actions/catalogue.hpp"
#include "storage/state_manager.hpp"
#include "support/temp_home.hpp"

namespace pavix {
namespace {

ActionHandler constant(const std::string& message) {
  return [message](const ActionSettings&, ActionContext&, StateManager&) {
    return ActionResult::ok(message);
  };
}

class ActionRegistryTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  StateManager state{"registry-test"};
  ActionContext context;
};

TEST_F(ActionRegistryTest, OrderIsRegistrationOrderAndReplacingKeepsPlace) {
  ActionRegistry registry;
  registry.register_action("b", constant("b1"));
  registry.register_action("a", constant("a1"));
  registry.register_action("b", constant("b2"));
  EXPECT_EQ(registry.get_available_actions(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(registry.execute(Json{{"type", "b"}}, context, state).message, "b2");
}

TEST_F(ActionRegistryTest, ExecuteNeverThrows) {
  ActionRegistry registry;
  registry.register_action(
      "boom", [](const ActionSettings&, ActionContext&, StateManager&) -> ActionResult {
        throw std::runtime_error("disk on fire");
      });
  struct Case {
    Json action;
    const char* message;
  } cases[] = {
      {Json::object(), "Action type not specified"},
      {Json{{"type", ""}}, "Action type not specified"},
      {Json{{"type", "nope"}}, "Unknown action type: nope"},
      {Json{{"type", "boom"}}, "Action execution failed: disk on fire"},
  };
  for (const auto& c : cases) {
    ActionResult result = registry.execute(c.action, context, state);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(Catalogue, HoldsEveryTypeOnceInOrder) {
  auto catalogue = action_catalogue();
  ASSERT_EQ(catalogue.size(), 110u);
  std::set<std::string_view> types;
  for (const auto& entry : catalogue) {
    EXPECT_TRUE(types.insert(entry.type).second) << entry.type;
    EXPECT_FALSE(entry.description().empty()) << entry.type;
  }
  EXPECT_EQ(catalogue[0].type, "extract_pdf_totals");
  EXPECT_EQ(catalogue[3].type, "log_message");
  EXPECT_EQ(catalogue[109].type, "file_metadata_extractor");
}

TEST(Catalogue, BuiltinRegistryHoldsEveryTypeInCatalogueOrder) {
  std::vector<std::string> types;
  for (const auto& entry : action_catalogue()) types.emplace_back(entry.type);
  EXPECT_EQ(builtin_registry().get_available_actions(), types);
  EXPECT_TRUE(builtin_registry().is_registered("log_message"));
}

}  // namespace
}  // namespace pavix
