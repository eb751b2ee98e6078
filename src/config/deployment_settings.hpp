// Deployment settings: the installation's fixed endpoints and credentials of managed services,
// read from deployment.json in the installed share folder or from the file named by
// $PAVIX_DEPLOYMENT_FILE, afresh at every use. Nothing of it is compiled in; a value that is
// missing leaves its feature unconfigured, except the public API addresses, which have defaults.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace pavix {

// Every key an installation may supply, in the order of deployment.example.json.
std::span<const std::string_view> deployment_setting_keys();

// The file the settings are read from (it may not exist).
std::filesystem::path deployment_settings_path();

// The setting's text value. When the file, the key or a non-empty text value is missing: the
// default of the keys that have one (SLACK_API_BASE, TELEGRAM_API_BASE, MAILGUN_API_BASE, the
// services' public API addresses), otherwise "".
std::string deployment_setting(std::string_view key);

// A yes/no setting (POSTHOG_ENABLED): true for JSON true or the text "true", "yes", "on" or "1"
// in any case; `when_unset` for a missing or empty value; false for anything else.
bool deployment_flag(std::string_view key, bool when_unset = false);

}  // namespace pavix
