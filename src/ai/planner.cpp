/*
 * Turns one instruction into an unsaved workflow record. It asks the assistant for a plan, and if
 * the plan lists clarification questions and a callback is given, it asks the user once and
 * requests the plan again with the answers. It then checks that triggers and actions are lists,
 * with each action a record, and builds the record around an id taken from the plan's name or the
 * instruction.
 */
#include "ai/planner.hpp"

#include <filesystem>

#include "ai/assistant.hpp"
#include "storage/logger.hpp"
#include "storage/workflow_store.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/random_id.hpp"

namespace pavix::ai {
namespace {

// The plan's list under `key`; an empty list when the plan has none. A list is all a workflow
// can hold there, so anything else fails the plan.
Json plan_list(const Json& plan, const char* key, std::string_view what) {
  auto it = plan.find(key);
  // A null list counts as missing and yields an empty list.
  if (it == plan.end() || it->is_null()) return Json::array();
  if (!it->is_array())
    throw Error(fmt::format("The AI plan's '{}' is not a list of {}", key, what));
  return *it;
}

std::string choose_id(const Json& plan, const std::string& instruction) {
  std::string id;
  // The plan's name is slugified. A missing or non-string name, or one whose slug is empty, falls
  // back to an id generated from the instruction.
  if (auto name = plan.find("workflow_name"); name != plan.end() && name->is_string()) {
    id = slugify(name->get<std::string>());
  }
  if (id.empty()) id = generate_workflow_id(instruction);
  std::error_code ec;
  // When a workflow file with this id already exists, a random_hex(6) suffix is appended, for
  // example "daily-report" becoming "daily-report-" followed by the hex text. The suffixed id is
  // not checked again, and an error from the existence check counts as "not there".
  if (std::filesystem::exists(workflow_path(id), ec)) id += "-" + random_hex(6);
  return id;
}

}  // namespace

Json plan_workflow(const std::string& instruction, const Json& actions_catalogue,
                   const Json& clarifications, bool use_ai,
                   const ClarificationCallback& clarification_callback) {
  // Planning without AI is refused whenever use_ai is false.
  if (!use_ai) throw Error("AI planning is required. Pattern matching has been removed.");
  std::unique_ptr<pavixAI> assistant = get_ai_assistant();
  if (!assistant) {
    throw Error(
        "AI assistant is not available. Please configure your Anthropic API key with: pavix "
        "configure");
  }
  logger().info("Using AI-powered workflow planning");

  // A non-object clarifications value is replaced by an empty object, so answers can be stored
  // under their questions.
  Json answers = clarifications.is_object() ? clarifications : Json::object();
  Json plan = assistant->plan_workflow(instruction, actions_catalogue, answers);

  auto questions = plan.find("clarifications_needed");
  // There is only one round of questions; any questions in the second plan are not asked.
  if (questions != plan.end() && questions->is_array() && !questions->empty() &&
      clarification_callback) {
    logger().info("AI requesting clarifications");
    for (const Json& question : *questions) {
      // display_form makes every question usable as a text key, even one that is not a string.
      std::string text = display_form(question);
      std::string answer = clarification_callback(text);
      // Empty answers are left out of the clarifications sent and stored.
      if (!answer.empty()) answers[text] = answer;
    }
    // The second plan replaces the first entirely, and only it is validated below.
    plan = assistant->plan_workflow(instruction, actions_catalogue, answers);
  }

  Json triggers = plan_list(plan, "triggers", "triggers");
  Json actions = plan_list(plan, "actions", "action records");
  for (const Json& action : actions) {
    if (!action.is_object()) throw Error("The AI plan's 'actions' is not a list of action records");
  }

  Json workflow = Json::object();
  workflow["id"] = choose_id(plan, instruction);
  workflow["instruction"] = instruction;
  workflow["triggers"] = std::move(triggers);
  workflow["actions"] = std::move(actions);
  workflow["created_by"] = "ai";
  workflow["clarifications"] = std::move(answers);
  logger().info("AI created workflow with {} actions", workflow["actions"].size());
  return workflow;
}

}  // namespace pavix::ai
