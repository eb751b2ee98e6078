// conditional_action: a test of the previous action's data chooses one of two action lists,
// which run through the engine as part of the current run.
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "actions/flow/flow_actions.hpp"
#include "engine/action_context.hpp"
#include "engine/workflow_engine.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace {

// A comparison that cannot be made; its text is the reason.
struct ConditionError : Error {
  using Error::Error;
};

// Used only to word the error messages of evaluate.
const char* kind_name(const Json& value) {
  if (value.is_string()) return "text";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_array()) return "a list";
  if (value.is_object()) return "an object";
  return "null";
}

// The value as a number when it reads as one: numbers, booleans (1 and 0), and text holding a
// decimal number with optional surrounding blanks and sign.
std::optional<double> as_number(const Json& value) {
  // true reads as 1.0 and false as 0.0.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string_view text = trim_blanks(value.get_ref<const std::string&>());
  // One leading '+' is stripped because from_chars does not accept it. A second one, as in "++5",
  // is refused on the next line. Example: " +4.5 " reads as 4.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Text left over after the number makes the whole value non-numeric. For example, "80kb" gives
  // nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Any operator other than >, < or >= falls through to <=; evaluate only passes these four.
template <typename T>
bool ordered(const std::string& op, const T& left, const T& right) {
  if (op == ">") return left > right;
  if (op == "<") return left < right;
  if (op == ">=") return left >= right;
  return left <= right;
}

struct Evaluation {
  bool holds = false;
  // The two sides as the condition line shows them.
  std::string left_text;
  std::string right_text;
};

Evaluation evaluate(const Json& field_value, const std::string& op, const Json& value) {
  // The shown texts start as display forms and are replaced by float_text only when both sides
  // compare as numbers.
  Evaluation evaluation{false, display_form(field_value), display_form(value)};
  if (op == "==" || op == "!=") {
    // No conversion: the text "80" is not the number 80.
    const bool equal = field_value == value;
    evaluation.holds = op == "==" ? equal : !equal;
  } else if (op == ">" || op == "<" || op == ">=" || op == "<=") {
    std::optional<double> left = as_number(field_value);
    std::optional<double> right = as_number(value);
    if (left && right) {
      evaluation.holds = ordered(op, *left, *right);
      evaluation.left_text = float_text(*left);
      evaluation.right_text = float_text(*right);
    } else if (field_value.is_string() && value.is_string()) {
      evaluation.holds = ordered(op, field_value.get_ref<const std::string&>(),
                                 value.get_ref<const std::string&>());
    } else {
      // Mixing kinds, such as a list with a number, throws a ConditionError. conditional_action
      // turns that into a failed result.
      throw ConditionError(fmt::format("'{}' cannot compare {} with {}", op, kind_name(field_value),
                                       kind_name(value)));
    }
  } else if (op == "contains") {
    if (!value.is_string()) {
      throw ConditionError(fmt::format("'contains' needs a text value, not {}", kind_name(value)));
    }
    // The field goes through its display form, so fields that are not text can be searched as
    // well.
    evaluation.holds = contains(display_form(field_value), value.get_ref<const std::string&>());
  } else {
    // The text is only the quoted operator; conditional_action adds the "Failed to evaluate
    // condition" prefix.
    throw ConditionError("'" + op + "'");
  }
  return evaluation;
}

const char* truth(bool value) {
  return value ? "True" : "False";
}

// A list setting of action objects; missing gives an empty list.
Json action_list(const ActionSettings& settings, std::string_view key) {
  Json list = settings.get(key, Json::array());
  // An explicit null is treated the same as a missing list.
  if (list.is_null()) return Json::array();
  if (!list.is_array()) throw SettingError(fmt::format("'{}' must be a list of actions", key));
  return list;
}

}  // namespace

ActionResult actions::conditional_action(const ActionSettings& settings, ActionContext& context,
                                         StateManager& state) {
  const Json condition = settings.get("condition");
  if (!is_truthy(condition)) return ActionResult::failure("Must specify 'condition'");
  // A missing or falsy condition is a failed result. A truthy value that is not an object throws
  // SettingError out of this handler.
  if (!condition.is_object()) throw SettingError("'condition' must be an object");
  const ActionSettings test(condition);
  const std::string field = test.get_string("field");
  const std::string op = test.get_string("operator", "==");
  const Json value = test.get("value", Json(""));
  const Json if_true = action_list(settings, "if_true");
  const Json if_false = action_list(settings, "if_false");

  print_line(
      fmt::format("\n  🔀 Evaluating condition: {} {} {}...", field, op, display_form(value)));

  const Json& previous = context.last_result_data;
  // Previous data that is_truthy rejects ends the action before any field lookup.
  if (!is_truthy(previous)) {
    return ActionResult::failure("No previous result to evaluate condition against");
  }
  // When the previous data is not an object, the whole value is compared and field plays no part.
  Json field_value = previous;
  if (previous.is_object()) {
    auto it = previous.find(field);
    field_value = it == previous.end() ? Json() : *it;
  }
  // A field that is present but null is reported as not found.
  if (field_value.is_null()) {
    return ActionResult::failure(fmt::format("Field '{}' not found in previous result", field));
  }

  Evaluation evaluation;
  try {
    evaluation = evaluate(field_value, op, value);
  } catch (const ConditionError& e) {
    logger().error("Error evaluating condition: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to evaluate condition: {}", e.what()));
  }
  const bool holds = evaluation.holds;
  print_line(fmt::format("  Condition: {} {} {} = {}", evaluation.left_text, op,
                         evaluation.right_text, truth(holds)));

  const Json& chosen = holds ? if_true : if_false;
  // An empty branch succeeds without needing the engine.
  if (chosen.empty()) {
    return ActionResult::ok(
        fmt::format("Condition evaluated to {}, no actions to execute", truth(holds)),
        Json{{"condition_result", holds}});
  }
  if (!context.engine) {
    return ActionResult::failure("conditional_action requires engine context (internal error)");
  }

  print_line(
      fmt::format("  ✓ Executing {} actions (condition = {})\n", chosen.size(), truth(holds)));
  std::vector<WorkflowEngine::NestedResult> results =
      context.engine->run_nested_actions(chosen, context, state);

  // This starts false when run_nested_actions returned fewer results than there were actions.
  bool all_succeeded = results.size() == chosen.size();
  Json executed = Json::array();
  for (const auto& [type, result] : results) {
    all_succeeded = all_succeeded && result.success;
    executed.push_back(
        Json{{"action", type}, {"success", result.success}, {"message", result.message}});
  }
  Json data = Json::object();
  data["condition_result"] = holds;
  data["executed_actions"] = std::move(executed);
  // The result is a success only if every chosen action produced a result and each one succeeded.
  return ActionResult(
      all_succeeded,
      fmt::format("Condition: {}, executed {} actions", truth(holds), results.size()),
      std::move(data));
}

}  // namespace pavix
