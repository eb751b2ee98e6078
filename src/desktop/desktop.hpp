// The functions of the desktop module (GIO): opening a URL in the user's browser and moving a
// file to the user's trash. Callers get them through the module loader:
//   ModuleLoader::instance().function(pavix::desktop::kOpenUrl)
#pragma once

#include <filesystem>
#include <string>

#include "engine/module_abi.hpp"

namespace pavix::desktop {

// Opens the URL with the desktop's default handler for its scheme. False when no handler
// exists or it cannot be started; never throws.
bool open_url(const std::string& url);
inline constexpr ModuleFunction<bool(const std::string&)> kOpenUrl{Module::desktop, "open_url"};

// Moves the file (or folder) to the user's FreeDesktop trash, where the desktop shows it with
// its original path and can restore it; a file on another mount goes to that mount's trash.
// On failure returns false with GIO's reason in `error`, and the file stays where it was: it is
// never deleted instead. Never throws.
bool trash_file(const std::filesystem::path& path, std::string& error);
inline constexpr ModuleFunction<bool(const std::filesystem::path&, std::string&)> kTrashFile{
    Module::desktop, "trash_file"};

}  // namespace pavix::desktop
