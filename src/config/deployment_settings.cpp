/*
 * Looks up deployment settings afresh on every call: each lookup resolves the file path, reads and
 * parses the whole file through read_settings_file, and picks out one key, so edits to the file
 * apply on the next call. deployment_setting falls back to kDefaults, and deployment_flag reads
 * booleans or yes/no text. A missing file yields a null value without a log line; a read or parse
 * failure is logged and then treated the same way.
 */
#include "config/deployment_settings.hpp"

#include <cstdlib>

#include "config/settings_file.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"
#include "util/process_paths.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Returned as is by deployment_setting_keys. Lookups never check a key against this list, so a key
// left out here can still be read.
constexpr std::string_view kKeys[] = {
    "DOCS_URL",          "BUILT_IN_API_KEY",     "MAILGUN_API_KEY",
    "MAILGUN_DOMAIN",    "MAILGUN_FROM_ADDRESS", "MAILGUN_API_BASE",
    "SLACK_CLIENT_ID",   "SLACK_REDIRECT_URI",   "SLACK_API_BASE",
    "TELEGRAM_API_BASE", "POSTHOG_ENABLED",      "POSTHOG_API_KEY",
    "POSTHOG_HOST",      "SUPPORT_EMAIL",
};

struct Default {
  std::string_view key;
  std::string_view value;
};

constexpr Default kDefaults[] = {
    {"SLACK_API_BASE", "https://slack.com/api"},
    {"TELEGRAM_API_BASE", "https://api.telegram.org"},
    {"MAILGUN_API_BASE", "https://api.mailgun.net"},
};

// The stored value of the key, or a null value when the file or the key is missing.
Json stored_value(std::string_view key) {
  fs::path path = deployment_settings_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  try {
    Json settings = read_settings_file(path);
    auto it = settings.find(key);
    return it == settings.end() ? Json(nullptr) : *it;
  } catch (const std::exception& e) {
    logger().error("Error reading deployment settings: {}", e.what());
    return nullptr;
  }
}

}  // namespace

std::span<const std::string_view> deployment_setting_keys() {
  return kKeys;
}

fs::path deployment_settings_path() {
  if (const char* file = std::getenv("PAVIX_DEPLOYMENT_FILE"); file && *file) return file;
  // Goes two levels above the executable's own path, so /usr/bin/pavix gives
  // /usr/share/pavix/deployment.json.
  return executable_path().parent_path().parent_path() / "share" / "pavix" / "deployment.json";
}

std::string deployment_setting(std::string_view key) {
  Json value = stored_value(key);
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    return value.get<std::string>();
  }
  for (const Default& d : kDefaults) {
    if (d.key == key) return std::string(d.value);
  }
  return {};
}

bool deployment_flag(std::string_view key, bool when_unset) {
  Json value = stored_value(key);
  if (value.is_boolean()) return value.get<bool>();
  // A JSON number or null also falls to when_unset here, so a stored number 1 (as opposed to the
  // text "1") does not count as true.
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return when_unset;
  std::string text = ascii_lower(value.get<std::string>());
  return text == "true" || text == "yes" || text == "on" || text == "1";
}

}  // namespace pavix
