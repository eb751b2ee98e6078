// The functions of the desktop module (GIO): opening a URL in the user's browser and moving a
// file to the user's trash. The core looks them up by name through the module loader:
//   ModuleLoader::instance().function<pavix::desktop::OpenUrlFunction>("desktop", "open_url")
#pragma once

#include <filesystem>
#include <string>

namespace pavix::desktop {

inline constexpr const char* kModuleName = "desktop";
inline constexpr const char* kOpenUrl = "open_url";
inline constexpr const char* kTrashFile = "trash_file";

// Opens the URL with the desktop's default handler for its scheme. False when no handler
// exists or it cannot be started; never throws.
using OpenUrlFunction = bool (*)(const std::string& url);

// Moves the file (or folder) to the user's FreeDesktop trash, where the desktop shows it with
// its original path and can restore it; a file on another mount goes to that mount's trash.
// On failure returns false with GIO's reason in `error`, and the file stays where it was: it is
// never deleted instead. Never throws.
using TrashFileFunction = bool (*)(const std::filesystem::path& path, std::string& error);

bool open_url(const std::string& url);
bool trash_file(const std::filesystem::path& path, std::string& error);

}  // namespace pavix::desktop
