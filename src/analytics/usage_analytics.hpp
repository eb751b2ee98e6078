// Usage counters in ~/.pavix/analytics.json and anonymous usage events. Counting is always
// local; an event is also sent to the installation's capture endpoint unless the user opted out
// (~/.pavix/telemetry_disabled or DO_NOT_TRACK=1) or the installation names no endpoint.
#pragma once

#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/time_text.hpp"

namespace pavix {

// Counts the event and, when allowed, sends it. Never throws and never fails the caller's work.
void track_event(std::string_view name, const Json& properties = Json::object());
void track_event_at(std::string_view name, const Json& properties, Clock::time_point now);

// The counters record with the month change applied (written at once when the month changed).
Json get_analytics();
Json get_analytics_at(Clock::time_point now);
void save_analytics(const Json& record);

// The anonymous device id, created on first need.
std::string get_device_id();

// False when the marker file exists or DO_NOT_TRACK is set to a true value.
bool is_telemetry_enabled();

// days_active, workflows_created, workflows_run, monthly_workflows_created,
// monthly_workflow_executions, ai_extractions_used, emails_sent, most_used_commands,
// telemetry_enabled.
Json get_usage_stats();

}  // namespace pavix
