// A module built only for the tests: proves that the loader finds, loads and calls a module's
// handlers, and that module code can use the core's functions.
#include "support/test_module.hpp"

#include "engine/module_abi.hpp"
#include "storage/state_manager.hpp"

namespace {

pavix::ActionResult echo_action(const pavix::ActionSettings& settings,
                                pavix::ActionContext& context, pavix::StateManager& state) {
  pavix::Json data = pavix::Json::object();
  data["text"] = settings.get_string("text");
  data["chain"] = context.execution_chain;
  data["workflow"] = state.workflow_id();
  return pavix::ActionResult::ok("echo: " + settings.get_string("text"), data);
}

int add_numbers(int a, int b) {
  return a + b;
}

const pavix::ModuleHandlerEntry kHandlers[] = {
    {"test_echo", &echo_action},
};

const pavix::ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(pavix::testing::kAddNumbers, &add_numbers),
};

}  // namespace

PAVIX_DEFINE_NAMED_MODULE("testmod", kHandlers, kFunctions)
