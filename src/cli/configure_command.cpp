// `pavix configure`: what can be configured, or the Slack setup.
#include <fmt/format.h>

#include "analytics/usage_analytics.hpp"
#include "cli/commands.hpp"
#include "storage/logger.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {

// Runs the body and returns its exit code. Any std::exception that escapes is logged with its
// trace under the prefix, shown as a red "✗ Error: <what>", and becomes exit code 1; anything not
// derived from std::exception passes through.
int guarded_command(std::string_view log_prefix, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("{}: {}", log_prefix, e.what()), e);
    print_line(colored(fmt::format("✗ Error: {}", e.what()), "red"));
    return 1;
  }
}

int command_configure(const std::optional<std::string>& service,
                      const std::optional<std::string>& alias) {
  // The event is sent before the dispatch, so Slack setups and failed configurations are counted
  // too; with no service given the field reads "general".
  track_event("integration_configured", Json{{"service", service.value_or("general")}});
  // An empty optional never equals "slack", so a bare `pavix configure` falls through to the
  // general screen.
  if (service == "slack") return configure_slack(alias);
  return guarded_command("Error configuring", [] {
    print_line(colored("\n🔧 Pavix Configuration\n", "cyan"));
    print_line(colored("Pavix includes built-in AI and email - no setup needed!\n", "green"));
    print_line(colored("Available integrations to configure:", "white"));
    print_line(colored("  • pavix configure slack  - Connect your Slack workspace\n", "cyan"));
    print_line(
        colored("  • pavix configure slack --alias work  - Add a workspace with alias\n", "cyan"));
    print_line(
        colored("Note: AI features use the API key in ANTHROPIC_API_KEY or anthropic_api_key in "
                "~/.pavix/config.json, otherwise the installation's built-in key.",
                "yellow"));
    return 0;
  });
}

}  // namespace pavix::cli
