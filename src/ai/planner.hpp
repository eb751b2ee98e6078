// The workflow planner: turns one natural-language instruction into a new workflow record
// (id, instruction, triggers, actions, created_by, clarifications), ready for save_workflow.
// It asks the AI assistant for a plan against the catalogue of the registered actions
// (ActionRegistry::get_actions_with_schemas, handed in by the caller), lets the
// user answer the plan's questions once, and picks a free id from the plan's name.
#pragma once

#include <functional>
#include <string>

#include "util/json.hpp"

namespace pavix::ai {

// Takes a question and returns the user's answer.
using ClarificationCallback = std::function<std::string(const std::string& question)>;

// The workflow record, not yet saved. Throws pavix::Error with the message of whatever failed:
// AI planning not wanted, no assistant, the request or its reply, or a plan whose `actions` is
// not a list of records or whose `triggers` is not a list.
Json plan_workflow(const std::string& instruction, const Json& actions_catalogue,
                   const Json& clarifications = Json::object(), bool use_ai = true,
                   const ClarificationCallback& clarification_callback = {});

}  // namespace pavix::ai
