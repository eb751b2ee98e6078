// `pavix configure slack` (connecting a workspace by copy and paste from the Slack app's
// redirect page) and `pavix slack list|remove|default`.
#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/interactive_input.hpp"
#include "config/config_store.hpp"
#include "desktop/desktop.hpp"
#include "engine/modules.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

// Base of the authorization address; authorization_url appends the app's client id, scopes and
// redirect address as query values.
constexpr const char* kAuthorizeEndpoint = "https://slack.com/oauth/v2/authorize";

// A field of a workspace record for display; `fallback` when it is missing or null.
std::string field_text(const Json& workspace, const char* key, const char* fallback) {
  // Strings are shown as they are, and any other non-null value as its JSON text. For example, an
  // alias stored as 42 shows as 42.
  auto it = workspace.find(key);
  if (it == workspace.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string alias_of(const Json& workspace) {
  return field_text(workspace, "alias", "unknown");
}
std::string name_of(const Json& workspace) {
  return field_text(workspace, "workspace_name", "Unknown");
}

bool flagged_default(const Json& workspace) {
  // Only a JSON true counts; a string "true" or the number 1 does not.
  auto it = workspace.find("is_default");
  return it != workspace.end() && it->is_boolean() && it->get<bool>();
}

std::optional<Json> find_workspace(const Json& workspaces, const std::string& alias) {
  // Exact, case-sensitive match on a text alias. The first match is returned, and records whose
  // alias is missing or not text are passed over.
  for (const Json& workspace : workspaces) {
    auto it = workspace.find("alias");
    if (it != workspace.end() && it->is_string() && it->get_ref<const std::string&>() == alias) {
      return workspace;
    }
  }
  return std::nullopt;
}

// Shared by remove and default: prints the message and a pointer to the list command, and returns
// exit code 1.
int workspace_not_found(const std::string& alias) {
  print_line(colored(fmt::format("✗ Workspace '{}' not found", alias), "red"));
  print_line(colored("\nRun: pavix slack list", "cyan"));
  return 1;
}

// Query values go in as they are, except the few characters that would end or split the value.
std::string query_value(std::string_view value) {
  // Every byte at or below space, DEL and every byte of a multibyte UTF-8 character, plus &, #, +
  // and %, becomes %XX in upper-case hex. For example, "a b&c" gives "a%20b%26c". Characters such
  // as / : = ? and , pass through unchanged.
  std::string out;
  for (unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7f || c == '&' || c == '#' || c == '+' || c == '%') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string authorization_url(const Json& app) {
  // Scopes are joined with commas in their stored order, and the joined list is then encoded as
  // one value. get<std::string> throws when a scope, client_id or redirect_uri is not text.
  std::string scopes;
  for (const Json& scope : app["scopes"]) {
    if (!scopes.empty()) scopes += ",";
    scopes += scope.get<std::string>();
  }
  return fmt::format("{}?client_id={}&scope={}&redirect_uri={}", kAuthorizeEndpoint,
                     query_value(app["client_id"].get<std::string>()), query_value(scopes),
                     query_value(app["redirect_uri"].get<std::string>()));
}

// Opens the URL with the desktop module; false when the module is missing or no browser opens.
bool open_in_browser(const std::string& url) {
  ModuleLoader& loader = ModuleLoader::instance();
  // A module that cannot load counts as no browser, without raising an exception.
  if (loader.problem(Module::desktop)) return false;
  try {
    auto open_url = loader.function(desktop::kOpenUrl);
    // Failures in looking up or calling the function are logged as a warning and become false, so
    // setup goes on with the printed address.
    return open_url(url);
  } catch (const std::exception& e) {
    logger().warning("Cannot open a browser: {}", e.what());
    return false;
  }
}

// The steps run in order: alias, reconfigure question, app configuration, then the pasted token,
// name and ID. Every early return leaves the stored workspaces as they were, because
// add_slack_workspace is the only write.
int slack_setup(const std::optional<std::string>& alias_option) {
  print_line(colored("\n🔗 Configure Slack Integration\n", "cyan"));

  Json workspaces = get_slack_workspaces();
  if (!workspaces.empty()) {
    print_line(colored("Existing workspaces:", "white"));
    for (const Json& workspace : workspaces) {
      print_line(colored(fmt::format("  • {}: {}{}", alias_of(workspace), name_of(workspace),
                                     flagged_default(workspace) ? " (default)" : ""),
                         "cyan"));
    }
    print_line();
  }

  std::string alias;
  // An --alias value is used as given, even when empty, and the check below then rejects it. With
  // no workspaces yet, a blank answer becomes "default"; once one exists, a blank answer is
  // rejected.
  if (alias_option) {
    alias = *alias_option;
  } else if (workspaces.empty()) {
    alias = ask(colored("Enter alias for this workspace [default]: ", "yellow"));
    if (alias.empty()) alias = "default";
  } else {
    alias = ask(colored("Enter alias for this workspace (e.g., 'work', 'personal'): ", "yellow"));
  }
  if (alias.empty()) {
    print_line(colored("✗ Alias cannot be empty", "red"));
    return 1;
  }

  if (auto existing = find_workspace(workspaces, alias)) {
    print_line(colored(
        fmt::format("\n✓ Workspace '{}' already configured as: {}", alias, name_of(*existing)),
        "yellow"));
    // Declining to reconfigure ends with exit code 0, because nothing failed.
    if (!is_yes(ask(colored("Do you want to reconfigure it? (y/n): ", "yellow")))) return 0;
    print_line();
  }

  std::optional<Json> app = get_slack_app_config();
  if (!app) {
    print_line(colored("✗ Slack app configuration not found", "red"));
    return 1;
  }
  std::string url = authorization_url(*app);

  print_line(colored("\nOpening browser to authorize Pavix...\n", "white"));
  print_line(colored("If you need to authorize a different workspace, switch to it in", "yellow"));
  print_line(colored("Slack first, then click the link.\n", "yellow"));
  if (!open_in_browser(url)) {
    // Without a browser the user still needs the page: show where it is.
    print_line(
        colored("⚠ Could not open a browser. Open this address to authorize Pavix:", "yellow"));
    print_line(colored("  " + url + "\n", "cyan"));
  }
  print_line(colored("After authorizing, copy the information from the webpage:\n", "white"));

  // The token is read with ask_secret; the other answers are read with ask.
  std::string token = ask_secret(colored("Access Token: ", "yellow"));
  if (token.empty()) {
    print_line(colored("✗ Token cannot be empty", "red"));
    return 1;
  }
  std::string name = ask(colored("Workspace Name: ", "yellow"));
  std::string id = ask(colored("Workspace ID: ", "yellow"));
  std::string user_id = ask(colored("User ID (for DMs, optional): ", "yellow"));
  if (name.empty() || id.empty()) {
    print_line(colored("✗ Workspace name and ID cannot be empty", "red"));
    return 1;
  }

  // The first workspace always becomes the default without a question, because || stops before the
  // question is asked.
  bool make_default =
      workspaces.empty() || is_yes(ask(colored("Set as default workspace? (y/n): ", "yellow")));

  // An empty user ID is passed as no value rather than as an empty string.
  add_slack_workspace(token, name, id, alias,
                      user_id.empty() ? std::nullopt : std::optional<std::string>(user_id),
                      make_default);

  print_line(
      colored(fmt::format("\n✓ Slack workspace '{}' configured successfully!", alias), "green"));
  print_line(colored("Connected to: " + name, "white"));
  if (make_default) print_line(colored("This is now your default workspace.", "white"));
  print_line(colored("\nYou can now use Slack in your workflows:", "white"));
  print_line(colored("  • pavix new \"Send me a Slack message\" (uses default workspace)", "cyan"));
  print_line(colored(
      fmt::format("  • Use workspace: \"{}\" in send_slack action to target this workspace", alias),
      "cyan"));
  print_line(colored("  • pavix slack list - to see all workspaces", "cyan"));
  print_line();
  return 0;
}

int slack_list() {
  print_line(colored("\n📋 Slack Workspaces\n", "cyan"));
  Json workspaces = get_slack_workspaces();
  // An empty list is not an error: it returns exit code 0 with a hint to configure Slack.
  if (workspaces.empty()) {
    print_line(colored("No Slack workspaces configured.", "yellow"));
    print_line(colored("\nRun: pavix configure slack", "cyan"));
    print_line();
    return 0;
  }
  for (const Json& workspace : workspaces) {
    std::string line =
        colored("  " + alias_of(workspace) + ": ", "white") + colored(name_of(workspace), "cyan");
    if (flagged_default(workspace)) line += colored(" (default)", "green");
    print_line(line);
    // A missing or null workspace_id prints an empty ID.
    print_line(colored("    ID: " + field_text(workspace, "workspace_id", ""), "white"));
    print_line();
  }
  print_line(colored("Commands:", "white"));
  print_line(colored("  • pavix configure slack --alias <name> - Add another workspace", "cyan"));
  print_line(colored("  • pavix slack default <alias> - Set default workspace", "cyan"));
  print_line(colored("  • pavix slack remove <alias> - Remove a workspace", "cyan"));
  print_line();
  return 0;
}

int slack_remove(const std::string& alias) {
  // The alias is looked up before the confirmation, so an unknown alias fails without a question.
  // Declining the confirmation exits with 0.
  auto workspace = find_workspace(get_slack_workspaces(), alias);
  if (!workspace) return workspace_not_found(alias);

  print_line(colored("\n⚠️  Remove Slack workspace?", "yellow"));
  print_line(colored("Alias: " + alias, "white"));
  print_line(colored("Name: " + name_of(*workspace), "white"));
  print_line();
  if (!is_yes(ask(colored("Are you sure? (y/n): ", "yellow")))) {
    print_line(colored("Cancelled.", "white"));
    return 0;
  }
  // A false result from the store gives exit code 1.
  if (remove_slack_workspace(alias)) {
    print_line(colored(fmt::format("\n✓ Removed workspace '{}'", alias), "green"));
    return 0;
  }
  print_line(colored(fmt::format("✗ Failed to remove workspace '{}'", alias), "red"));
  return 1;
}

int slack_default(const std::string& alias) {
  auto workspace = find_workspace(get_slack_workspaces(), alias);
  if (!workspace) return workspace_not_found(alias);
  if (set_default_slack_workspace(alias)) {
    print_line(
        colored(fmt::format("\n✓ Set '{}' ({}) as default workspace", alias, name_of(*workspace)),
                "green"));
    print_line(colored("\nAll Slack actions will now use this workspace by default.", "white"));
    return 0;
  }
  print_line(colored("✗ Failed to set default workspace", "red"));
  return 1;
}

}  // namespace

// Each public entry point passes its work and an error label to guarded_command.
int configure_slack(const std::optional<std::string>& alias) {
  return guarded_command("Error configuring Slack", [&] { return slack_setup(alias); });
}

int command_slack_list() {
  return guarded_command("Error listing Slack workspaces", [] { return slack_list(); });
}

int command_slack_remove(const std::string& alias) {
  return guarded_command("Error removing Slack workspace", [&] { return slack_remove(alias); });
}

int command_slack_default(const std::string& alias) {
  return guarded_command("Error setting default Slack workspace",
                         [&] { return slack_default(alias); });
}

}  // namespace pavix::cli
