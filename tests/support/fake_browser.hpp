// A stand-in web browser for tests that open URLs through GIO: a desktop entry in the given home
// folder, registered there as the default for https links, whose program writes the address it
// was given to a file. GIO finds it when HOME is that folder and the system's application folders
// are hidden (XDG_DATA_DIRS and XDG_CONFIG_DIRS pointed at empty places).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_home.hpp"

namespace pavix::testing {

inline void install_fake_browser(const std::filesystem::path& home) {
  std::filesystem::path program = home / "fake-browser";
  write_text(program, "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/opened-url.txt\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  write_text(home / ".local" / "share" / "applications" / "fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + program.string() +
                 " %u\nMimeType=x-scheme-handler/https;\n");
  write_text(home / ".config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
}

// The address the fake browser was started with, waiting up to five seconds for it ("" if none).
inline std::string url_opened_by_fake_browser(const std::filesystem::path& home) {
  std::filesystem::path opened = home / "opened-url.txt";
  for (int i = 0; i < 100 && !std::filesystem::exists(opened); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return read_text(opened);
}

}  // namespace pavix::testing
