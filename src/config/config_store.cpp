/*
 * Reads and writes the user's JSON settings file in the pavix folder and answers questions about
 * AI, email, daemon and Slack settings, falling back to built-in defaults and to deployment
 * settings for values the installation supplies. Nothing is cached: every getter loads the file
 * again, and every setter loads it, changes one part and saves the whole object. A file that fails
 * to load reads as an empty object, and the next save moves it aside before writing. Slack
 * workspaces are kept as a list; an older single-workspace record is read as a list of one and
 * rewritten as a list on the next addition.
 */
#include "config/config_store.hpp"

#include <cstdlib>

#include "config/deployment_settings.hpp"
#include "config/settings_file.hpp"
#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "storage/own_files.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

constexpr const char* kWorkspacesKey = "slack_workspaces";
constexpr const char* kLegacySlackKey = "slack";
constexpr const char* kLegacyAlias = "default";

// Used only when the settings file does not exist; a file that fails to load gives an empty object
// instead, but the getters' own fallbacks repeat these values, so both cases read the same model,
// token limit and temperature.
Json default_config() {
  return Json{{"anthropic_api_key", nullptr},
              {"ai_model", kDefaultAiModel},
              {"max_tokens", 4096},
              {"temperature", 0.5}};
}

// The stored value when the key is present (even when null), else the default.
Json setting_or(const Json& config, const char* key, Json fallback) {
  // No type check is made, so a string stored under max_tokens reaches the caller as a string.
  auto it = config.find(key);
  return it == config.end() ? fallback : *it;
}

// Absent, null, non-string and empty values all count as missing, so the Slack token and user id
// getters never hand out an empty string.
std::optional<std::string> non_empty_text(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Only a JSON true counts; "true" as text or the number 1 leaves the workspace unflagged.
bool is_flagged_default(const Json& workspace) {
  auto it = workspace.find("is_default");
  return it != workspace.end() && it->is_boolean() && it->get<bool>();
}

bool has_alias(const Json& workspace, const std::string& alias) {
  auto it = workspace.find("alias");
  return it != workspace.end() && it->is_string() && it->get_ref<const std::string&>() == alias;
}

// The older single-workspace record as a member of the list.
Json converted_legacy_workspace(const Json& slack) {
  Json workspace = slack;
  workspace["alias"] = kLegacyAlias;
  workspace["is_default"] = true;
  return workspace;
}

// When a file holds both keys the list wins and the old record is ignored everywhere here.
bool holds_legacy_form(const Json& config) {
  return config.contains(kLegacySlackKey) && !config.contains(kWorkspacesKey);
}

// A settings file that exists but cannot be read as a JSON object is moved aside, so that the
// write that follows does not destroy what the user may still want from it.
void keep_unreadable_file(const fs::path& path) {
  try {
    // Nothing there (or something that was no file, already set aside): nothing to keep.
    std::optional<std::string> text = read_own_file(path, kMaxJsonBytes);
    if (!text) return;
    // Parsed only as a test and the result dropped: success leaves the file where it is, while a
    // throw here or from the read falls through to the move below.
    parse_settings_text(path, *text);
    return;
  } catch (const std::exception&) {
  }
  // If the move throws, the exception reaches save_config, which logs and rethrows before writing,
  // so the unreadable file is not overwritten.
  fs::path kept = set_aside_damaged(path);
  logger().warning("Kept the unreadable settings file as {}", kept.string());
}

}  // namespace

fs::path get_config_file() {
  return get_pavix_dir() / "config.json";
}

// Errors are logged and swallowed: a damaged file reads as an empty object without defaults, so
// callers see only the getters' fallbacks.
Json load_config() {
  fs::path path = get_config_file();
  try {
    std::optional<std::string> text = read_own_file(path, kMaxJsonBytes);
    if (!text) return default_config();
    Json config = parse_settings_text(path, *text);
    logger().debug("Loaded configuration from disk");
    return config;
  } catch (const std::exception& e) {
    logger().error("Error loading config: {}", e.what());
    return Json::object();
  }
}

// Mode 0600 because the object may hold the Anthropic key, the SMTP password and Slack tokens.
// Unlike load_config, failures are rethrown after logging, so a setter reports a failed save.
void save_config(const Json& config) {
  fs::path path = get_config_file();
  try {
    keep_unreadable_file(path);
    write_file_atomically(path, to_stored_json(config), 0600);
  } catch (const std::exception& e) {
    logger().error("Error saving config: {}", e.what());
    throw;
  }
  logger().info("Saved configuration to {}", path.string());
}

namespace {

struct ApiKey {
  std::string key;
  const char* source;
};

// Checked in order: the environment variable, the key in the settings file, then the deployment's
// built-in key. A variable set but empty is passed over, as is a stored null or empty string, so
// "ANTHROPIC_API_KEY=" leads on to the file.
std::optional<ApiKey> find_api_key() {
  if (const char* key = std::getenv("ANTHROPIC_API_KEY"); key && *key) {
    return ApiKey{key, "ANTHROPIC_API_KEY"};
  }
  if (auto stored = non_empty_text(load_config(), "anthropic_api_key")) {
    return ApiKey{*stored, "~/.pavix/config.json"};
  }
  std::string built_in = deployment_setting("BUILT_IN_API_KEY");
  if (!built_in.empty()) return ApiKey{built_in, "the installation's built-in key"};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get_api_key() {
  if (std::optional<ApiKey> found = find_api_key()) return std::move(found->key);
  return std::nullopt;
}

// Runs the whole search again rather than sharing a result with get_api_key, reloading the
// settings file.
std::optional<std::string> get_api_key_source() {
  if (std::optional<ApiKey> found = find_api_key()) return std::string(found->source);
  return std::nullopt;
}

// A key stored here is still passed over whenever ANTHROPIC_API_KEY holds a non-empty value.
void set_api_key(const std::string& key) {
  Json config = load_config();
  config["anthropic_api_key"] = key;
  save_config(config);
  logger().info("API key saved to configuration");
}

Json get_ai_config() {
  Json config = load_config();
  return Json{{"model", setting_or(config, "ai_model", kDefaultAiModel)},
              {"max_tokens", setting_or(config, "max_tokens", 4096)},
              {"temperature", setting_or(config, "temperature", 0.5)}};
}

// Temperature is fixed at 0.3 and not read from the file.
Json get_semantic_extraction_config() {
  Json config = load_config();
  return Json{{"model", setting_or(config, "semantic_model", kDefaultAiModel)},
              {"max_tokens", setting_or(config, "semantic_max_tokens", 2048)},
              {"temperature", 0.3},
              {"max_files_default", setting_or(config, "max_files_default", 10)},
              {"warn_threshold", setting_or(config, "warn_threshold", 20)}};
}

// A stored 0 means no limit and returns nothing; a number above 0 up to 1e7 is used as it is;
// anything else, such as -5, the text "30", true or null, is warned about and replaced by the
// default.
std::optional<double> get_daemon_job_time_limit() {
  const Json value =
      setting_or(load_config(), "daemon_job_timeout_minutes", kDefaultDaemonJobTimeoutMinutes);
  if (value.is_number() && !value.is_boolean()) {
    const double minutes = value.get<double>();
    if (minutes == 0) return std::nullopt;
    if (minutes > 0 && minutes <= 1e7) return minutes;
  }
  std::string shown = value.dump();
  // A dump longer than 40 characters becomes its first 37 plus "...", exactly 40 in all.
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  logger().warning(
      "Setting daemon_job_timeout_minutes must be a number of minutes (0 for no limit), not "
      "{}; using {}",
      shown, kDefaultDaemonJobTimeoutMinutes);
  return kDefaultDaemonJobTimeoutMinutes;
}

std::optional<Json> get_mailgun_config() {
  std::string api_key = deployment_setting("MAILGUN_API_KEY");
  std::string domain = deployment_setting("MAILGUN_DOMAIN");
  std::string from_address = deployment_setting("MAILGUN_FROM_ADDRESS");
  // Without a sender address every message would be refused, so that too is unconfigured.
  if (api_key.empty() || domain.empty() || from_address.empty()) return std::nullopt;
  std::string api_base = deployment_setting("MAILGUN_API_BASE");
  while (!api_base.empty() && api_base.back() == '/') api_base.pop_back();
  return Json{{"api_key", api_key},
              {"domain", domain},
              {"from_email", "Pavix <" + from_address + ">"},
              {"api_base", api_base + "/v3/" + domain}};
}

// Only an email object with a non-empty smtp_username counts as configured; it is then returned as
// stored, other fields unchecked.
std::optional<Json> get_email_config() {
  Json config = load_config();
  auto it = config.find("email");
  if (it == config.end() || !it->is_object() || !non_empty_text(*it, "smtp_username")) {
    return std::nullopt;
  }
  return *it;
}

// Replaces the whole email object; the sender falls back to the username when from_email is absent
// or empty.
void set_email_config(const std::string& smtp_host, int smtp_port, const std::string& username,
                      const std::string& password, const std::optional<std::string>& from_email) {
  Json config = load_config();
  config["email"] =
      Json{{"smtp_host", smtp_host},
           {"smtp_port", smtp_port},
           {"smtp_username", username},
           {"smtp_password", password},
           {"from_email", from_email && !from_email->empty() ? *from_email : username}};
  save_config(config);
  logger().info("Email configuration saved");
}

std::optional<Json> get_slack_app_config() {
  std::string client_id = deployment_setting("SLACK_CLIENT_ID");
  std::string redirect_uri = deployment_setting("SLACK_REDIRECT_URI");
  if (client_id.empty() || redirect_uri.empty()) return std::nullopt;
  return Json{{"client_id", client_id},
              {"redirect_uri", redirect_uri},
              {"scopes", Json::array({"chat:write", "files:write", "channels:read", "im:write"})}};
}

// In the old form a single record becomes a list of one, the default under alias "default"; this
// conversion is not written back, and a non-object record yields an empty list.
Json get_slack_workspaces() {
  Json config = load_config();
  Json workspaces = Json::array();
  if (holds_legacy_form(config)) {
    const Json& slack = config[kLegacySlackKey];
    if (slack.is_object()) workspaces.push_back(converted_legacy_workspace(slack));
    return workspaces;
  }
  auto it = config.find(kWorkspacesKey);
  if (it == config.end() || !it->is_array()) return workspaces;
  // Entries edited by hand into something other than a record are passed over.
  for (const Json& workspace : *it) {
    if (workspace.is_object()) workspaces.push_back(workspace);
  }
  return workspaces;
}

// Without an alias, or with an empty one, the first workspace flagged default is chosen, else the
// first in the list; with an alias only an exact match counts, with no fallback to the default.
std::optional<Json> get_slack_workspace(const std::optional<std::string>& alias) {
  Json workspaces = get_slack_workspaces();
  if (workspaces.empty()) return std::nullopt;
  if (!alias || alias->empty()) {
    for (const Json& workspace : workspaces) {
      if (is_flagged_default(workspace)) return workspace;
    }
    return workspaces.front();
  }
  for (const Json& workspace : workspaces) {
    if (has_alias(workspace, *alias)) return workspace;
  }
  return std::nullopt;
}

std::optional<std::string> get_slack_token(const std::optional<std::string>& alias) {
  auto workspace = get_slack_workspace(alias);
  return workspace ? non_empty_text(*workspace, "access_token") : std::nullopt;
}

std::optional<std::string> get_slack_user_id(const std::optional<std::string>& alias) {
  auto workspace = get_slack_workspace(alias);
  return workspace ? non_empty_text(*workspace, "user_id") : std::nullopt;
}

void add_slack_workspace(const std::string& access_token, const std::string& workspace_name,
                         const std::string& workspace_id, const std::string& alias,
                         const std::optional<std::string>& user_id, bool set_default) {
  Json config = load_config();
  // The old record moves into the list here and is saved with this write, so the file leaves the
  // legacy form.
  if (holds_legacy_form(config)) {
    Json workspaces = Json::array();
    if (config[kLegacySlackKey].is_object()) {
      workspaces.push_back(converted_legacy_workspace(config[kLegacySlackKey]));
    }
    config.erase(kLegacySlackKey);
    config[kWorkspacesKey] = std::move(workspaces);
  }
  if (!config.contains(kWorkspacesKey) || !config[kWorkspacesKey].is_array()) {
    config[kWorkspacesKey] = Json::array();
  }
  Json& workspaces = config[kWorkspacesKey];

  // A workspace with the same alias is replaced in place, keeping its position.
  auto existing = workspaces.end();
  for (auto it = workspaces.begin(); it != workspaces.end(); ++it) {
    if (it->is_object() && has_alias(*it, alias)) {
      existing = it;
      break;
    }
  }

  // With an empty list the new workspace becomes the default even when set_default is false.
  // Making one default first clears the flag on every other record.
  bool is_default = set_default || workspaces.empty();
  if (is_default) {
    for (Json& workspace : workspaces) {
      if (workspace.is_object()) workspace["is_default"] = false;
    }
  }

  Json record{{"access_token", access_token},
              {"workspace_name", workspace_name},
              {"workspace_id", workspace_id},
              {"alias", alias},
              {"user_id", user_id ? Json(*user_id) : Json(nullptr)},
              {"is_default", is_default}};
  bool replaced = existing != workspaces.end();
  if (replaced) {
    *existing = std::move(record);
  } else {
    workspaces.push_back(std::move(record));
  }
  save_config(config);
  logger().info("{} Slack workspace: {} (alias: {})", replaced ? "Updated" : "Added",
                workspace_name, alias);
}

// Only the list form is searched, so a file still holding the old single record returns false;
// only the first record with the alias is removed.
bool remove_slack_workspace(const std::string& alias) {
  Json config = load_config();
  auto list = config.find(kWorkspacesKey);
  if (list == config.end() || !list->is_array()) return false;
  Json& workspaces = *list;
  for (auto it = workspaces.begin(); it != workspaces.end(); ++it) {
    if (!it->is_object() || !has_alias(*it, alias)) continue;
    bool was_default = is_flagged_default(*it);
    workspaces.erase(it);
    // When the default was removed, the first remaining record takes the flag.
    if (was_default) {
      for (Json& workspace : workspaces) {
        if (!workspace.is_object()) continue;
        workspace["is_default"] = true;
        break;
      }
    }
    save_config(config);
    logger().info("Removed Slack workspace: {}", alias);
    return true;
  }
  return false;
}

// Every record's flag is rewritten to whether its alias matches; when none matches the changes are
// dropped unsaved and false is returned.
bool set_default_slack_workspace(const std::string& alias) {
  Json config = load_config();
  auto list = config.find(kWorkspacesKey);
  if (list == config.end() || !list->is_array()) return false;
  bool found = false;
  for (Json& workspace : *list) {
    if (!workspace.is_object()) continue;
    bool matches = has_alias(workspace, alias);
    workspace["is_default"] = matches;
    found = found || matches;
  }
  if (!found) return false;
  save_config(config);
  logger().info("Set default Slack workspace: {}", alias);
  return true;
}

}  // namespace pavix
