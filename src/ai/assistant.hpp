// The AI assistant behind the workflow-level AI features: planning a workflow from an
// instruction, explaining a workflow, diagnosing a failed run and suggesting improvements.
// Each feature is one Messages API request with its own system prompt and temperature; the
// features that expect JSON cut the object out of the reply text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/messages_client.hpp"
#include "util/json.hpp"

namespace pavix::ai {

// The JSON object of a reply: the text from the first "{" to the last "}", parsed. Throws
// pavix::Error "No JSON found in response" when either brace is missing, and pavix::Error with
// the parser's message when the cut does not parse.
Json cut_json_object(std::string_view reply);

class pavixAI {
 public:
  // Takes the API key (get_api_key) and a snapshot of the AI settings (get_ai_config). Throws
  // pavix::Error "Anthropic API key not configured. Set with: pavix configure" without a key.
  pavixAI();
  // The same with the client's options given (tests use a recording sleep).
  explicit pavixAI(MessagesClient::Options options);

  // One request; the temperature given, or the configured one when it is absent or zero.
  // Throws pavix::Error "AI request failed: <error>" on any failure.
  std::string _call_claude(const std::string& system_prompt, const std::string& user_message,
                           std::optional<double> temperature = std::nullopt);

  // The plan record as the service wrote it (workflow_name, triggers, actions,
  // clarifications_needed); `actions_catalogue` maps each type to its description and
  // parameters text, `clarifications` each question to its answer. Throws on a reply without
  // parsable JSON.
  Json plan_workflow(const std::string& instruction, const Json& actions_catalogue,
                     const Json& clarifications = Json::object());

  // A short plain-language explanation, as the service wrote it.
  std::string explain_workflow(const Json& workflow);

  // diagnosis, suggested_fixes, questions_for_user; the fallback record when the reply holds no
  // parsable JSON.
  Json analyze_error(const Json& workflow, const Json& execution,
                     const std::optional<std::string>& error_log = std::nullopt);

  // summary, suggestions, metrics; the fallback record when the reply holds no parsable JSON.
  // Only the newest 10 records of `history` are sent.
  Json suggest_improvements(const Json& workflow, const Json& history, const Json& state_summary);

  const std::string& model() const { return model_; }
  int max_tokens() const { return max_tokens_; }
  double temperature() const { return temperature_; }

 private:
  MessagesClient client_;
  std::string model_;
  int max_tokens_;
  double temperature_;
};

// A new assistant, or none (with the warning "AI assistant not available: <error>" in the log)
// when it cannot be built.
std::unique_ptr<pavixAI> get_ai_assistant();

}  // namespace pavix::ai
