// The desktop functions on GIO: the default handler of a URL's scheme, and the FreeDesktop trash.
#include "desktop/desktop.hpp"

#include <gio/gio.h>

namespace pavix::desktop {
namespace {

// Takes ownership of a GError and frees it.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

bool open_url(const std::string& url) {
  try {
    GError* error = nullptr;
    gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (!opened) take_message(error);
    return opened;
  } catch (...) {
    return false;
  }
}

bool trash_file(const std::filesystem::path& path, std::string& error) {
  try {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* failure = nullptr;
    gboolean trashed = g_file_trash(file, nullptr, &failure);
    g_object_unref(file);
    if (!trashed) error = take_message(failure);
    return trashed;
  } catch (...) {
    error = "cannot move to the trash: out of memory";
    return false;
  }
}

}  // namespace pavix::desktop
