/*
 * Shows the first-start welcome and records that it has been shown. check_first_run returns false
 * as soon as the marker under ~/.pavix exists. Otherwise it prints the banner and examples,
 * installs shell completion, waits for Enter, and writes the marker. It then sends an install
 * event carrying the install method guessed from the executable's path and the system name and
 * machine from uname. The marker is written only after the prompt, so a run interrupted before
 * Enter shows the welcome again next time.
 */
#include "cli/first_run.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <iostream>

#include "analytics/usage_analytics.hpp"
#include "cli/screens.hpp"
#include "completion/completion_scripts.hpp"
#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "util/file_io.hpp"
#include "util/process_paths.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;

// The checks are substring tests in this order: "/opt/homebrew/bin/pavix" gives "homebrew",
// "/usr/local/bin/pavix" gives "install_script_or_direct". "/usr/local/Cellar" is tested before
// "/usr/local/bin", and the Windows paths use backslashes.
std::string install_method(std::string_view executable) {
  if (contains(executable, "/opt/homebrew") || contains(executable, "/usr/local/Cellar")) {
    return "homebrew";
  }
  if (contains(executable, "\\Program Files") ||
      contains(executable, "\\AppData\\Local\\Programs\\Pavix")) {
    return "winget_or_direct";
  }
  if (contains(executable, "/usr/local/bin")) return "install_script_or_direct";
  return "unknown";
}

void setup_autocomplete_on_first_run() {
  const char* shell_env = std::getenv("SHELL");
  // Only the last path component counts: "/usr/bin/zsh" gives "zsh"; an unset SHELL gives "" and
  // nothing is installed.
  std::string shell = shell_env ? fs::path(shell_env).filename().string() : std::string();
  if (shell != "bash" && shell != "zsh" && shell != "fish") return;
  print_line(colored("\n🔧 Setting up autocomplete for tab completion...\n", "cyan"));
  try {
    const fs::path home = home_dir();
    if (shell == "fish") {
      fs::path folder = home / ".config" / "fish" / "completions";
      fs::create_directories(folder);
      // Fish reads a file of its own, so it is replaced whole on each call rather than appended
      // to.
      write_file_atomically(folder / "pavix.fish", get_completion_script("fish"));
      print_line(colored("✓ Autocomplete enabled for fish", "green"));
      return;
    }
    // The start-up file is the user's own (often a link into a dotfiles repository): the block
    // is appended to the file it names, never written by replacing it.
    fs::path startup = home / ("." + shell + "rc");
    std::error_code ec;
    // The marker line keeps repeated calls from adding the block twice; an error while checking
    // existence counts as absent and the block is appended.
    if (fs::exists(startup, ec) && contains(read_file(startup), "# pavix autocomplete")) return;
    append_to_file(startup, "\n# pavix autocomplete\n" + get_completion_script(shell) + "\n");
    print_line(colored(fmt::format("✓ Autocomplete enabled for {}", shell), "green"));
    print_line(colored(fmt::format("  (Added to {})", startup.string()), "white"));
  } catch (const std::exception& e) {
    // Logged only at debug level, so a completion failure never stops the welcome.
    logger().debug("Failed to setup autocomplete: {}", e.what());
  }
}

bool check_first_run() {
  fs::path marker = home_dir() / ".pavix" / ".first_run_complete";
  std::error_code ec;
  // An error while checking counts as no marker, so the welcome is shown.
  if (fs::exists(marker, ec)) return false;

  cli::print_banner();
  print_line(colored("\n🎉 Welcome to pavix! This looks like your first time here.\n", "cyan"));
  print_line(colored("pavix helps you automate tasks using plain English instructions.", "white"));
  print_line(colored("The AI will convert your instructions into workflows.\n", "white"));
  print_line(colored("📚 Quick Example:", "yellow"));
  print_line(
      colored("  pavix new \"Extract totals from PDFs in ~/Receipts and save to Excel\"", "cyan"));
  print_line(colored("  pavix list", "cyan"));
  print_line(colored("  pavix run <workflow_id>\n", "cyan"));

  setup_autocomplete_on_first_run();

  print_raw(colored("\nPress Enter to continue...", "yellow"));
  std::string ignored;
  // At end of input a newline is printed, so the following output starts on a new line.
  if (!std::getline(std::cin, ignored)) print_line();

  try {
    // A failed write is only logged; the function still returns true, and the welcome will appear
    // again on the next start.
    write_file_atomically(get_pavix_dir() / ".first_run_complete", "");
  } catch (const std::exception& e) {
    logger().error("Could not write the first-run marker: {}", e.what());
  }

  // Zero-initialised and the result of uname is not checked, so a failed call leaves empty strings
  // in the event.
  utsname system{};
  ::uname(&system);
  track_event("pavix_installed",
              Json{{"platform", "cli"},
                   {"install_method", install_method(executable_path().string())},
                   {"os", system.sysname},
                   {"arch", system.machine}});
  return true;
}

}  // namespace pavix
