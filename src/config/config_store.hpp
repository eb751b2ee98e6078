// The user's settings file ~/.pavix/config.json, and every question other parts ask about
// settings: the Anthropic API key and models, the mail account, the Slack workspaces, and the
// managed services' credentials from the deployment settings. Free functions with no cache:
// every call reads the file again, every change rewrites the whole file atomically. The file
// is created readable by its owner only, and no value of a credential is ever logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/json_fwd.hpp"

namespace pavix {

inline constexpr const char* kDefaultAiModel = "claude-haiku-4-5-20251001";

// ~/.pavix/config.json; creates ~/.pavix.
std::filesystem::path get_config_file();

// The settings record as stored, without defaults merged in. No file: the four default keys
// (anthropic_api_key null, ai_model, max_tokens, temperature). A file that cannot be read or
// parsed (or holds no JSON object): an empty record, and an error line in the log.
Json load_config();

// Replaces the whole file with the record (created 0600). A file that could not be read or
// parsed is first kept beside it as config.json.corrupt-<YYYYMMDD-HHMMSS>. Throws on failure.
void save_config(const Json& config);

// $ANTHROPIC_API_KEY when non-empty, else the stored anthropic_api_key when non-empty, else the
// deployment's BUILT_IN_API_KEY, else none.
std::optional<std::string> get_api_key();
// Where get_api_key's key comes from, never the key itself: "ANTHROPIC_API_KEY",
// "~/.pavix/config.json" or "the installation's built-in key"; none when no key is configured.
std::optional<std::string> get_api_key_source();
void set_api_key(const std::string& key);

// {model, max_tokens, temperature}, each from the settings or its default.
Json get_ai_config();
// {model, max_tokens, temperature (always 0.3), max_files_default, warn_threshold}.
Json get_semantic_extraction_config();

// How long one run of a scheduled workflow may go on before the daemon asks it to stop, in
// minutes: `daemon_job_timeout_minutes` when it is a positive number, no limit when it is 0,
// else (missing, or not a number of minutes, which is logged) kDefaultDaemonJobTimeoutMinutes.
inline constexpr double kDefaultDaemonJobTimeoutMinutes = 120;
std::optional<double> get_daemon_job_time_limit();

// {api_key, domain, from_email, api_base} of the managed mail service, or none when the
// deployment lacks its key, domain or sender address.
std::optional<Json> get_mailgun_config();

// The stored SMTP account, or none unless it exists with a non-empty smtp_username.
std::optional<Json> get_email_config();
void set_email_config(const std::string& smtp_host, int smtp_port, const std::string& username,
                      const std::string& password,
                      const std::optional<std::string>& from_email = std::nullopt);

// {client_id, redirect_uri, scopes} of the Slack app, or none when the deployment lacks them.
std::optional<Json> get_slack_app_config();

// The connected workspaces in order; the older single `slack` record shows as the workspace
// "default".
Json get_slack_workspaces();
// With no alias (or an empty one): the first workspace flagged default, else the first. With an
// alias: the workspace of that alias. None when there is no such workspace.
std::optional<Json> get_slack_workspace(const std::optional<std::string>& alias = std::nullopt);
std::optional<std::string> get_slack_token(const std::optional<std::string>& alias = std::nullopt);
std::optional<std::string> get_slack_user_id(
    const std::optional<std::string>& alias = std::nullopt);

// Adds the workspace, or replaces the one of the same alias in its place. The first workspace
// ever added becomes the default; so does this one when `set_default` is true.
void add_slack_workspace(const std::string& access_token, const std::string& workspace_name,
                         const std::string& workspace_id, const std::string& alias,
                         const std::optional<std::string>& user_id = std::nullopt,
                         bool set_default = false);
// True when removed. Removing the default makes the first remaining workspace the default.
bool remove_slack_workspace(const std::string& alias);
// True when the alias was found and made the only default.
bool set_default_slack_workspace(const std::string& alias);

}  // namespace pavix
