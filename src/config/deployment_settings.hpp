// Deployment settings: the installation's fixed endpoints and credentials of managed services,
// read from deployment.json in the installed share folder or from the file named by
// $PAVIX_DEPLOYMENT_FILE. Nothing of it is compiled in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pavix {

// The file the settings are read from (it may not exist).
std::filesystem::path deployment_settings_path();

// The setting's text value, or "" when the file, the key or a text value is missing.
std::string deployment_setting(std::string_view key);

}  // namespace pavix
