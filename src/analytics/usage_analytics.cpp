/*
 * Keeps local usage counters in analytics.json under the pavix directory and sends usage events to
 * a configured capture endpoint. track_event_at loads the record through get_analytics_at, which
 * applies the month change, then stamps last_active, raises the event's counters with count_event
 * and saves the record. After that it tries send_capture separately, and it swallows failures of
 * both steps. get_usage_stats reads the same record, and events are sent with the device id kept
 * in the device_id file.
 */
#include "analytics/usage_analytics.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>

#include "config/deployment_settings.hpp"
#include "net/http.hpp"
#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "storage/own_files.hpp"
#include "util/file_io.hpp"
#include "util/random_id.hpp"
#include "util/stored_json.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Sent with every event as pavix_version.
constexpr const char* kVersion = "1.2.0";

fs::path analytics_path() {
  return get_pavix_dir() / "analytics.json";
}

std::string month_of(Clock::time_point now) {
  return local_strftime(now, "%Y-%m");
}

std::string iso_micro(Clock::time_point now) {
  return iso_local(now);
}

Json fresh_record(Clock::time_point now) {
  Json record = Json::object();
  record["first_run"] = iso_micro(now);
  record["total_workflows_created"] = 0;
  record["total_workflows_run"] = 0;
  record["total_ai_extractions"] = 0;
  record["total_emails_sent"] = 0;
  record["commands_used"] = Json::object();
  record["last_active"] = iso_micro(now);
  record["current_month"] = month_of(now);
  record["monthly_workflows_created"] = 0;
  record["monthly_workflow_executions"] = 0;
  return record;
}

// An unreadable counters file is kept beside under a dated name, so its counts are not lost
// without a trace, and counting starts afresh.
Json fresh_after_damage(const fs::path& path, const std::string& error, Clock::time_point now) {
  try {
    // set_aside_damaged may throw; in that case only the log records what happened, and counting
    // still starts from a fresh record.
    fs::path kept = set_aside_damaged(path);
    logger().warning("Unreadable usage counters ({}) kept as {}", error, kept.string());
  } catch (const std::exception& e) {
    logger().warning("Unreadable usage counters ({}): {}", error, e.what());
  }
  return fresh_record(now);
}

void add_to(Json& record, const char* key, std::int64_t amount = 1) {
  std::int64_t current = 0;
  auto it = record.find(key);
  // A missing or non-integer counter counts as 0, so adding to a stored "3" string gives 1.
  if (it != record.end() && it->is_number_integer()) current = it->get<std::int64_t>();
  record[key] = current + amount;
}

// The counters an event raises.
void count_event(Json& record, std::string_view name, const Json& properties) {
  // Unknown event names raise no counter, but they still update last_active and are still sent.
  if (name == "workflow_created") {
    add_to(record, "total_workflows_created");
    add_to(record, "monthly_workflows_created");
  } else if (name == "workflow_run") {
    add_to(record, "total_workflows_run");
    add_to(record, "monthly_workflow_executions");
  } else if (name == "workflow_created_with_ai" || name == "workflow_explained" ||
             name == "workflow_repaired" || name == "workflow_improved") {
    add_to(record, "total_ai_extractions");
  } else if (name == "email_sent") {
    add_to(record, "total_emails_sent");
  } else if (name == "command_used") {
    // A missing or non-string command is counted under "unknown".
    std::string command = "unknown";
    if (properties.is_object() && properties.contains("command") &&
        properties["command"].is_string()) {
      command = properties["command"].get<std::string>();
    }
    Json& used = record["commands_used"];
    // A commands_used entry that is not an object is replaced, dropping whatever it held.
    if (!used.is_object()) used = Json::object();
    std::int64_t count = used.contains(command) && used[command].is_number_integer()
                             ? used[command].get<std::int64_t>()
                             : 0;
    used[command] = count + 1;
  }
}

bool env_true(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return false;
  // The check ignores case: "False" and "OFF" are false, while "1", "yes" or any other non-empty
  // text is true.
  std::string v = ascii_lower(value);
  return v != "0" && v != "false" && v != "no" && v != "off";
}

// Sends the capture request; every failure is ignored.
void send_capture(std::string_view name, const Json& properties, Clock::time_point now) {
  // Enabled unless the installation says otherwise; without a key and a host nothing is sent.
  if (!deployment_flag("POSTHOG_ENABLED", true) || !is_telemetry_enabled()) return;
  // Both the key and the host come from the deployment settings, and nothing is sent unless both
  // are non-empty.
  const std::string key = deployment_setting("POSTHOG_API_KEY");
  std::string host = deployment_setting("POSTHOG_HOST");
  if (key.empty() || host.empty()) return;
  while (!host.empty() && host.back() == '/') host.pop_back();

  // Properties that are not an object are dropped, and the system fields go into an empty object
  // instead.
  Json extended = properties.is_object() ? properties : Json::object();
  utsname system{};
  // When uname fails, only the version is added.
  if (::uname(&system) == 0) {
    extended["pavix_version"] = kVersion;
    extended["os"] = system.sysname;
    extended["os_version"] = system.release;
    extended["architecture"] = system.machine;
  } else {
    extended["pavix_version"] = kVersion;
  }
  // Both values are fixed when the program is compiled.
  extended["runtime_version"] = fmt::format("C++ {} (GCC {})", __cplusplus, __VERSION__);

  Json body = Json::object();
  body["api_key"] = key;
  body["event"] = name;
  body["properties"] = std::move(extended);
  // May create the device_id file as a side effect of sending.
  body["distinct_id"] = get_device_id();
  body["timestamp"] = iso_local(now);

  net::HttpRequest request;
  request.method = "POST";
  request.url = host + "/capture/";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Fire and forget: the whole exchange, name resolution included, ends within two seconds.
  request.connect_timeout = std::chrono::seconds(2);
  request.timeout = std::chrono::seconds(2);
  // The response is not looked at; errors propagate to track_event_at, which ignores them.
  net::perform(request);
}

}  // namespace

Json get_analytics_at(Clock::time_point now) {
  fs::path path = analytics_path();
  Json record;
  try {
    // A missing file gives a fresh record without writing it here; track_event_at saves it after
    // counting.
    std::optional<std::string> text = read_own_file(path, kMaxJsonBytes);
    if (!text) return fresh_record(now);
    record = parse_json_text(*text);
    // Valid JSON that is not an object, such as a list, is handled as damage like unreadable text.
    if (!record.is_object()) throw Error("not a JSON object");
  } catch (const std::exception& e) {
    record = fresh_after_damage(path, e.what(), now);
    // A damaged file is replaced at once, so the next read does not hit it again.
    save_analytics(record);
    return record;
  }
  const std::string month = month_of(now);
  // A missing or non-string current_month is taken as the current month, so no reset happens.
  std::string stored_month = record.contains("current_month") && record["current_month"].is_string()
                                 ? record["current_month"].get<std::string>()
                                 : month;
  // On a month change, the two monthly counters are reset, and so are total_ai_extractions and
  // total_emails_sent. total_workflows_created and total_workflows_run are kept.
  if (stored_month != month) {
    record["current_month"] = month;
    record["monthly_workflows_created"] = 0;
    record["monthly_workflow_executions"] = 0;
    record["total_ai_extractions"] = 0;
    record["total_emails_sent"] = 0;
    save_analytics(record);
  }
  // Missing fields are filled in memory only; they are written when a caller saves the record.
  if (!record.contains("monthly_workflows_created")) record["monthly_workflows_created"] = 0;
  if (!record.contains("monthly_workflow_executions")) record["monthly_workflow_executions"] = 0;
  if (!record.contains("current_month")) record["current_month"] = month;
  return record;
}

Json get_analytics() {
  return get_analytics_at(Clock::now());
}

void save_analytics(const Json& record) {
  // Written atomically, so a reader never sees a half-written file.
  write_file_atomically(analytics_path(), to_stored_json(record));
}

std::string get_device_id() {
  fs::path path = get_pavix_dir() / "device_id";
  try {
    std::optional<std::string> text = read_own_file(path, 4096);
    // Surrounding blanks are trimmed; a missing, blank or unreadable file gets a new UUID.
    std::string id(trim_blanks(text.value_or("")));
    if (!id.empty()) return id;
  } catch (const std::exception&) {
    // Missing: made below.
  }
  std::string id = random_uuid4();
  // A failed write propagates to the caller.
  write_file_atomically(path, id);
  return id;
}

bool is_telemetry_enabled() {
  std::error_code ec;
  // An error while checking for the marker counts as "no marker".
  if (fs::exists(get_pavix_dir() / "telemetry_disabled", ec)) return false;
  return !env_true("DO_NOT_TRACK");
}

void track_event_at(std::string_view name, const Json& properties, Clock::time_point now) {
  try {
    // Counting and sending sit in separate try blocks, so a counter failure still lets the event
    // be sent.
    Json record = get_analytics_at(now);
    record["last_active"] = iso_micro(now);
    count_event(record, name, properties);
    save_analytics(record);
  } catch (const std::exception& e) {
    logger().debug("Could not update usage counters: {}", e.what());
  }
  try {
    send_capture(name, properties, now);
  } catch (...) {
    // Sending is best effort by design: it never affects the command.
  }
}

void track_event(std::string_view name, const Json& properties) {
  track_event_at(name, properties, Clock::now());
}

Json get_usage_stats() {
  Json record = get_analytics();
  auto integer = [&](const char* key) -> std::int64_t {
    auto it = record.find(key);
    return (it != record.end() && it->is_number_integer()) ? it->get<std::int64_t>() : 0;
  };
  std::int64_t days = 0;
  if (record.contains("first_run") && record["first_run"].is_string()) {
    std::tm tm{};
    const std::string first = record["first_run"].get<std::string>();
    // Only the date and the whole seconds are parsed, and mktime reads them as local time, with
    // tm_isdst -1 letting it decide about daylight saving. 36 hours ago gives 1 day; a future or
    // unparsable first_run gives 0.
    if (::strptime(first.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) {
      tm.tm_isdst = -1;
      std::time_t then = std::mktime(&tm);
      double seconds = std::difftime(std::time(nullptr), then);
      days = seconds > 0 ? static_cast<std::int64_t>(seconds / 86400) : 0;
    }
  }
  Json stats = Json::object();
  stats["days_active"] = days;
  stats["workflows_created"] = integer("total_workflows_created");
  stats["workflows_run"] = integer("total_workflows_run");
  stats["monthly_workflows_created"] = integer("monthly_workflows_created");
  stats["monthly_workflow_executions"] = integer("monthly_workflow_executions");
  stats["ai_extractions_used"] = integer("total_ai_extractions");
  stats["emails_sent"] = integer("total_emails_sent");
  // A commands_used entry that is not an object is shown as an empty object.
  stats["most_used_commands"] =
      record.contains("commands_used") && record["commands_used"].is_object()
          ? record["commands_used"]
          : Json::object();
  stats["telemetry_enabled"] = is_telemetry_enabled();
  return stats;
}

}  // namespace pavix
