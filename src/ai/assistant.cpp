/*
 * Wraps a messages client with the prompts and reply handling for four tasks: planning a workflow
 * from an instruction, explaining a workflow, diagnosing a failed run, and suggesting
 * improvements. Each public method builds a system prompt and a user message and sends them
 * through _call_claude at its own temperature. It then either returns the reply text or cuts the
 * JSON object out of it. Planning throws when the reply holds no parseable object. Error analysis
 * and improvement suggestions instead log the failure and return a fixed fallback record shaped
 * like the structure their prompt asks for.
 */
#include "ai/assistant.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "config/config_store.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/stored_json.hpp"
#include "util/text.hpp"

namespace pavix::ai {
namespace {

constexpr double kPlanTemperature = 0.3;
constexpr double kExplainTemperature = 0.5;
constexpr double kAnalyzeTemperature = 0.3;
constexpr double kImproveTemperature = 0.5;
// Only this many of the newest history entries are sent, and the improvement message text says
// "last 10 runs", so the two must change together.
constexpr std::size_t kHistorySent = 10;

// The planner system prompt is this head, then the action documentation built from the catalogue,
// then the tail, whose leading blank lines separate it from that list.
constexpr std::string_view kPlannerPromptHead =
    R"(You are an AI workflow planner for pavix, a CLI automation tool.

Your task is to convert natural language instructions into executable workflow plans.

Available actions with parameter schemas:

)";

constexpr std::string_view kPlannerPromptTail = R"(

Trigger types:
- schedule: Cron-based scheduling
  Parameters: type="schedule", cron="minute hour day month day_of_week"

Cron examples:
- "0 9 * * *" = Every day at 9 AM
- "0 9 * * MON" = Every Monday at 9 AM
- "0 9 * * FRI" = Every Friday at 9 AM
- "0 9 1 * *" = First day of month at 9 AM

CRITICAL RULES:
1. Return ONLY valid JSON, no markdown, no explanations
2. Use ONLY the action types listed above
3. Set "use_previous_data": true for actions that need output from previous action
4. If CRITICAL info is missing (folder paths, file names), add to "clarifications_needed"
5. Extract scheduling info from keywords like "daily", "weekly", "Friday", etc.
6. Generate a SHORT, descriptive workflow name (2-3 words, kebab-case) that describes the main action
   Examples: "extract-receipts", "weekly-expenses", "molecule-notes", "backup-files"
   NOT: "go-through-all-the-documents" or other verbose names
7. Return JSON matching this exact structure:

{
  "workflow_name": "short-descriptive-name",
  "triggers": [
    {"type": "schedule", "cron": "..."}
  ],
  "actions": [
    {"type": "action_name", "param1": "value1", ...}
  ],
  "clarifications_needed": ["question1", "question2"]
}

If critical information is missing, add questions to "clarifications_needed".
Otherwise, make reasonable assumptions and set "clarifications_needed" to empty array.)";

constexpr std::string_view kExplainPrompt =
    R"(You are explaining a workflow automation in simple, conversational language.
Be concise but clear. Explain what the workflow does, when it runs, and what actions it performs.
Use natural language, not technical jargon.)";

constexpr std::string_view kAnalyzePrompt =
    R"(You are a workflow debugger for pavix automation tool.

Analyze execution errors and suggest specific fixes to the workflow JSON.

Return JSON with this structure:
{
  "diagnosis": "Clear explanation of what went wrong",
  "suggested_fixes": [
    {
      "action_index": 0,
      "field": "input_folder",
      "current_value": "...",
      "suggested_value": "...",
      "reason": "..."
    }
  ],
  "questions_for_user": ["question1", "question2"]
}

Be specific about what to change. Reference action indices (0-based).
If you need info from user, add questions.)";

constexpr std::string_view kImprovePrompt = R"(You are a workflow optimization assistant for pavix.

Analyze workflow performance and suggest improvements.

Return JSON with this structure:
{
  "summary": "Brief assessment of workflow performance",
  "suggestions": [
    {
      "type": "add_action" | "modify_action" | "add_column" | "change_schedule",
      "description": "What to change and why",
      "implementation": "Specific JSON changes if applicable"
    }
  ],
  "metrics": {
    "success_rate": "X%",
    "avg_items_processed": N,
    "common_issues": ["issue1", "issue2"]
  }
}

Focus on practical improvements based on actual usage patterns.)";

// Runs in the constructor's member initializer, so a missing or empty key makes construction throw
// before the client is built.
std::string required_api_key() {
  std::optional<std::string> key = get_api_key();
  if (!key || key->empty()) {
    throw Error("Anthropic API key not configured. Set with: pavix configure");
  }
  return *key;
}

// "- <type>: <description>" per type in name order, each followed by its parameters text
// indented by two spaces.
std::string action_documentation(const Json& catalogue) {
  // Holds pointers into the caller's catalogue, which stays alive for the whole call. Sorting by
  // type name fixes the order of the list in the prompt.
  std::vector<std::pair<std::string, const Json*>> entries;
  if (catalogue.is_object()) {
    for (const auto& [type, entry] : catalogue.items()) entries.emplace_back(type, &entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (const auto& [type, entry] : entries) {
    std::string description;
    std::string parameters;
    // An entry that is not an object still gets its line, with an empty description and no
    // parameter lines.
    if (entry->is_object()) {
      description = display_form(entry->value("description", Json("")));
      parameters = display_form(entry->value("parameters", Json("")));
    }
    lines.push_back(fmt::format("- {}: {}", type, description));
    if (parameters.empty()) continue;
    std::size_t start = 0;
    // Every line of the parameters text gets a two-space indent: "a\nb" gives "  a" and "  b". A
    // trailing newline adds a line holding only the two spaces.
    while (true) {
      std::size_t end = parameters.find('\n', start);
      lines.push_back("  " + parameters.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return join(lines, "\n");
}

// The list under the key as JSON text; "[]" when it is missing.
std::string list_json(const Json& record, const char* key) {
  // A key that holds something other than a list is still written out as it is.
  if (record.is_object()) {
    if (auto it = record.find(key); it != record.end()) return to_stored_json(*it);
  }
  return "[]";
}

// The newest `count` entries of a list (all of them when it is shorter).
Json newest(const Json& history, std::size_t count) {
  if (!history.is_array()) return Json::array();
  if (history.size() <= count) return history;
  // Example: 25 runs with count 10 give runs 15 to 24, oldest first.
  return Json(history.end() - static_cast<std::ptrdiff_t>(count), history.end());
}

// The JSON object cut out of the reply, or the fallback record when there is none to parse.
Json parsed_or_fallback(const std::string& reply, std::string_view parsed_log,
                        std::string_view failed_log, Json fallback) {
  // Only Error is caught, so any other exception from parsing passes to the caller.
  try {
    Json parsed = cut_json_object(reply);
    logger().info(parsed_log);
    return parsed;
  } catch (const Error& e) {
    logger().error(fmt::format("{}: {}", failed_log, e.what()));
    return fallback;
  }
}

}  // namespace

Json cut_json_object(std::string_view reply) {
  // Takes the text from the first { to the last }, so prose around a single object is dropped:
  // Here: {"a":1} done gives {"a":1}. When the braces come in the wrong order, an empty text goes
  // to the parser.
  std::size_t open = reply.find('{');
  std::size_t close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos) {
    throw Error("No JSON found in response");
  }
  std::string_view cut = close > open ? reply.substr(open, close - open + 1) : std::string_view();
  return parse_json_text(cut);
}

pavixAI::pavixAI() : pavixAI(MessagesClient::default_options()) {}

// The defaults hold until a config key of the right JSON type replaces them. A key of another
// type, such as max_tokens given as a string, is ignored.
pavixAI::pavixAI(MessagesClient::Options options)
    : client_(required_api_key(), std::move(options)),
      model_(kDefaultAiModel),
      max_tokens_(4096),
      temperature_(0.5) {
  Json config = get_ai_config();
  if (auto model = config.find("model"); model != config.end() && model->is_string())
    model_ = *model;
  if (auto tokens = config.find("max_tokens");
      tokens != config.end() && tokens->is_number_integer())
    max_tokens_ = tokens->get<int>();
  if (auto t = config.find("temperature"); t != config.end() && t->is_number())
    temperature_ = t->get<double>();
  logger().info("Initialized pavix AI");
}

std::string pavixAI::_call_claude(const std::string& system_prompt, const std::string& user_message,
                                  std::optional<double> temperature) {
  MessageRequest request;
  request.model = model_;
  request.max_tokens = max_tokens_;
  // A missing or zero per-call temperature falls back to the configured one, so a temperature of 0
  // cannot be requested for a single call.
  request.temperature = temperature && *temperature != 0 ? *temperature : temperature_;
  request.system = system_prompt;
  request.user_message = user_message;
  try {
    return client_.create_message(request);
  } catch (const MessagesApiError& e) {
    logger().error("Anthropic API error: {}", e.what());
    throw Error(fmt::format("AI request failed: {}", e.what()));
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error calling Claude: {}", e.what()), e);
    throw Error(fmt::format("AI request failed: {}", e.what()));
  }
}

Json pavixAI::plan_workflow(const std::string& instruction, const Json& actions_catalogue,
                            const Json& clarifications) {
  std::string system_prompt = std::string(kPlannerPromptHead) +
                              action_documentation(actions_catalogue) +
                              std::string(kPlannerPromptTail);
  std::string user_message = fmt::format("Instruction: {}\n\n", instruction);
  // Each clarification is sent as "- question: answer" after the instruction. An empty object, or
  // a value that is not an object, adds no section.
  if (clarifications.is_object() && !clarifications.empty()) {
    user_message += "User provided clarifications:\n";
    for (const auto& [question, answer] : clarifications.items()) {
      user_message += fmt::format("- {}: {}\n", question, display_form(answer));
    }
    user_message += "\n";
  }
  user_message += "Generate the workflow plan JSON:";

  std::string reply = _call_claude(system_prompt, user_message, kPlanTemperature);
  // Checked before cutting, so a reply with no braces throws without the reply being logged. A
  // reply with braces that fails to parse has the whole reply logged first.
  if (reply.find('{') == std::string::npos || reply.find('}') == std::string::npos) {
    throw Error("No JSON found in response");
  }
  Json plan;
  try {
    plan = cut_json_object(reply);
  } catch (const Error& e) {
    logger().error("Failed to parse AI response as JSON: {}", e.what());
    logger().error("Response was: {}", reply);
    throw Error(fmt::format("AI returned invalid JSON: {}", e.what()));
  }
  std::size_t actions = 0;
  // The action count only feeds the log line. A plan without an actions list counts as 0 and is
  // still returned.
  if (auto it = plan.find("actions"); it != plan.end() && it->is_array()) actions = it->size();
  logger().info("AI generated workflow plan with {} actions", actions);
  return plan;
}

std::string pavixAI::explain_workflow(const Json& workflow) {
  std::string instruction = "No instruction";
  if (workflow.is_object()) {
    // A missing or null instruction is sent as "No instruction".
    if (auto it = workflow.find("instruction"); it != workflow.end() && !it->is_null()) {
      instruction = display_form(*it);
    }
  }
  std::string user_message = fmt::format(
      "Explain this workflow in 2-3 sentences:\n\nInstruction: {}\n\nTriggers: {}\n\nActions: "
      "{}\n\nExplanation:",
      instruction, list_json(workflow, "triggers"), list_json(workflow, "actions"));
  // Returns the reply text as it came, with no JSON parsing.
  return _call_claude(std::string(kExplainPrompt), user_message, kExplainTemperature);
}

Json pavixAI::analyze_error(const Json& workflow, const Json& execution,
                            const std::optional<std::string>& error_log) {
  // An absent or empty log is sent as "No additional logs", so that section is never blank.
  std::string logs = error_log && !error_log->empty() ? *error_log : "No additional logs";
  std::string user_message = fmt::format(
      "Workflow that failed:\n{}\n\nExecution result:\n{}\n\nError logs:\n{}\n\nAnalyze and "
      "suggest fixes:",
      to_stored_json(workflow), to_stored_json(execution), logs);
  // The fallback uses the same keys as the structure the analysis prompt requests, so callers read
  // the same fields in either case.
  return parsed_or_fallback(
      _call_claude(std::string(kAnalyzePrompt), user_message, kAnalyzeTemperature),
      "AI analyzed error and provided suggestions", "Failed to parse error analysis",
      Json{{"diagnosis", "Unable to parse AI analysis"},
           {"suggested_fixes", Json::array()},
           {"questions_for_user", Json::array()}});
}

Json pavixAI::suggest_improvements(const Json& workflow, const Json& history,
                                   const Json& state_summary) {
  // The workflow and the state summary are sent in full, and the history only as its newest
  // kHistorySent entries.
  std::string user_message = fmt::format(
      "Workflow:\n{}\n\nExecution history (last 10 runs):\n{}\n\nState summary:\n{}\n\nSuggest "
      "improvements:",
      to_stored_json(workflow), to_stored_json(newest(history, kHistorySent)),
      to_stored_json(state_summary));
  return parsed_or_fallback(
      _call_claude(std::string(kImprovePrompt), user_message, kImproveTemperature),
      "AI generated improvement suggestions", "Failed to parse improvement suggestions",
      Json{{"summary", "Unable to generate suggestions"},
           {"suggestions", Json::array()},
           {"metrics", Json::object()}});
}

// Any std::exception during construction, such as a missing API key, becomes a logged warning and
// a null pointer, so callers must check the result before use.
std::unique_ptr<pavixAI> get_ai_assistant() {
  try {
    return std::make_unique<pavixAI>();
  } catch (const std::exception& e) {
    logger().warning("AI assistant not available: {}", e.what());
    return nullptr;
  }
}

}  // namespace pavix::ai
