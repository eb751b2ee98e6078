// `pavix configure` and `pavix slack ...` end to end: the real binary, answers fed through
// standard input, the settings file and the log checked afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/cli_runner.hpp"
#include "support/fake_browser.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::read_text;
using testing::write_text;

constexpr const char* kToken = "xoxb-TOPSECRET-4711";
constexpr const char* kAuthorizeUrl =
    "https://slack.com/oauth/v2/authorize?client_id=1234.5678&scope=chat:write,files:write,"
    "channels:read,im:write&redirect_uri=https://pavix.example.test/slack/done";

using testing::has;

class ConfigureCommandTest : public ::testing::Test {
 protected:
  ConfigureCommandTest() {
    write_text(
        home.path() / "deployment.json",
        to_stored_json(Json{{"SLACK_CLIENT_ID", "1234.5678"},
                            {"SLACK_REDIRECT_URI", "https://pavix.example.test/slack/done"}}));
  }

  // GIO looks for a browser only inside the temporary home, where none is installed unless a
  // test puts one there.
  CliRun pavix(const std::vector<std::string>& args, const std::string& input = "") {
    const fs::path& h = home.path();
    return testing::run_pavix(h, args, input,
                              {"XDG_DATA_HOME=" + (h / ".local" / "share").string(),
                               "XDG_CONFIG_HOME=" + (h / ".config").string(),
                               "XDG_DATA_DIRS=" + (h / "no-system-data").string(),
                               "XDG_CONFIG_DIRS=" + (h / "no-system-config").string()});
  }

  fs::path config_file() const { return home.pavix_dir() / "config.json"; }
  Json stored() const { return read_json_file(config_file()); }
  Json workspaces() const { return stored()["slack_workspaces"]; }
  std::string log() const { return read_text(home.pavix_dir() / "logs" / "pavix.log"); }
  void write_config(const Json& config) { write_text(config_file(), to_stored_json(config)); }

  // Answers for a first setup: the alias, then the four values from the redirect page.
  CliRun first_setup(const std::string& alias_answer = "") {
    return pavix({"configure", "slack"},
                 alias_answer + "\n" + kToken + "\nAcme Corp\nT0001\nU0001\n");
  }

  testing::TempHome home;
};

TEST_F(ConfigureCommandTest, OverviewNamesTheIntegrationsAndWritesNothing) {
  CliRun run = pavix({"configure"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "\n🔧 Pavix Configuration\n\n"
            "Pavix includes built-in AI and email - no setup needed!\n\n"
            "Available integrations to configure:\n"
            "  • pavix configure slack  - Connect your Slack workspace\n\n"
            "  • pavix configure slack --alias work  - Add a workspace with alias\n\n"
            "Note: AI features use the API key in ANTHROPIC_API_KEY or anthropic_api_key in "
            "~/.pavix/config.json, otherwise the installation's built-in key.\n");
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(ConfigureCommandTest, FirstSetupStoresTheDefaultWorkspaceWithoutAskingAboutDefault) {
  CliRun run = first_setup();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out,
                  "\n🔗 Configure Slack Integration\n\n"
                  "Enter alias for this workspace [default]: "));
  EXPECT_FALSE(has(run.out, "Existing workspaces:"));
  EXPECT_TRUE(has(run.out,
                  "\nOpening browser to authorize Pavix...\n\n"
                  "If you need to authorize a different workspace, switch to it in\n"
                  "Slack first, then click the link.\n\n"));
  EXPECT_TRUE(has(run.out,
                  "After authorizing, copy the information from the webpage:\n\n"
                  "Access Token: Workspace Name: Workspace ID: "
                  "User ID (for DMs, optional): \n"));
  EXPECT_FALSE(has(run.out, "Set as default workspace?"));
  EXPECT_TRUE(has(run.out,
                  "\n✓ Slack workspace 'default' configured successfully!\n"
                  "Connected to: Acme Corp\n"
                  "This is now your default workspace.\n\n"
                  "You can now use Slack in your workflows:\n"
                  "  • pavix new \"Send me a Slack message\" (uses default workspace)\n"
                  "  • Use workspace: \"default\" in send_slack action to target this workspace\n"
                  "  • pavix slack list - to see all workspaces\n\n"));

  EXPECT_EQ(workspaces(), Json::array({{{"access_token", kToken},
                                        {"workspace_name", "Acme Corp"},
                                        {"workspace_id", "T0001"},
                                        {"alias", "default"},
                                        {"user_id", "U0001"},
                                        {"is_default", true}}}));
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The token went only into the settings file.
  EXPECT_FALSE(has(run.out, kToken));
  EXPECT_FALSE(has(run.err, kToken));
  EXPECT_FALSE(has(log(), kToken));
  EXPECT_TRUE(has(log(), "INFO - Added Slack workspace: Acme Corp (alias: default)"));
}

TEST_F(ConfigureCommandTest, WithoutABrowserTheAuthorizationAddressIsShown) {
  CliRun run = first_setup("home");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "⚠ Could not open a browser. Open this address to authorize Pavix:\n  " +
                               std::string(kAuthorizeUrl) + "\n\n"));
}

TEST_F(ConfigureCommandTest, TheBrowserIsOpenedOnSlacksAuthorizationPage) {
  testing::install_fake_browser(home.path());
  CliRun run = first_setup();
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_FALSE(has(run.out, "Could not open a browser"));
  EXPECT_FALSE(has(run.out, "https://slack.com"));
  EXPECT_EQ(testing::url_opened_by_fake_browser(home.path()), kAuthorizeUrl);
}

TEST_F(ConfigureCommandTest, LaterWorkspaceAsksAboutDefaultAndListsTheExistingOnes) {
  ASSERT_EQ(first_setup().exit_code, 0);
  CliRun run = pavix({"configure", "slack"}, "work\nxoxb-2\nWork Inc\nT0002\n\nn\n");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out,
                  "Existing workspaces:\n  • default: Acme Corp (default)\n\n"
                  "Enter alias for this workspace (e.g., 'work', 'personal'): "));
  EXPECT_TRUE(has(run.out, "Set as default workspace? (y/n): \n✓ Slack workspace 'work'"));
  EXPECT_FALSE(has(run.out, "This is now your default workspace."));
  Json list = workspaces();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["is_default"], true);
  EXPECT_EQ(list[1]["alias"], "work");
  EXPECT_EQ(list[1]["user_id"], nullptr);
  EXPECT_EQ(list[1]["is_default"], false);

  run = pavix({"configure", "slack", "--alias", "team"}, "xoxb-3\nTeam\nT0003\n\nY\n");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_FALSE(has(run.out, "Enter alias"));
  EXPECT_TRUE(has(run.out, "This is now your default workspace."));
  list = workspaces();
  EXPECT_EQ(list[0]["is_default"], false);
  EXPECT_EQ(list[2]["is_default"], true);
}

TEST_F(ConfigureCommandTest, DecliningToReconfigureChangesNothing) {
  ASSERT_EQ(first_setup("work").exit_code, 0);
  std::string before = read_text(config_file());
  CliRun run = pavix({"configure", "slack", "--alias", "work"}, "n\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(has(run.out,
                  "\n✓ Workspace 'work' already configured as: Acme Corp\n"
                  "Do you want to reconfigure it? (y/n): "));
  EXPECT_FALSE(has(run.out, "Opening browser"));
  EXPECT_EQ(read_text(config_file()), before);
}

TEST_F(ConfigureCommandTest, ReconfiguringTheOnlyWorkspaceWithoutDefaultLeavesNoneFlagged) {
  ASSERT_EQ(first_setup().exit_code, 0);
  CliRun run =
      pavix({"configure", "slack", "--alias", "default"}, "y\nxoxb-new\nAcme 2\nT0001\n\nn\n");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  Json list = workspaces();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["access_token"], "xoxb-new");
  EXPECT_EQ(list[0]["is_default"], false);
  EXPECT_TRUE(has(log(), "INFO - Updated Slack workspace: Acme 2 (alias: default)"));

  CliRun listed = pavix({"slack", "list"});
  EXPECT_TRUE(has(listed.out, "  default: Acme 2\n    ID: T0001\n\n"));
  EXPECT_FALSE(has(listed.out, "(default)"));
}

TEST_F(ConfigureCommandTest, SetupRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {{"configure", "slack", "--alias", ""}, "", "✗ Alias cannot be empty\n"},
      {{"configure", "slack"}, "\n\n", "✗ Token cannot be empty\n"},
      {{"configure", "slack"}, "\n   \n", "✗ Token cannot be empty\n"},
      {{"configure", "slack"},
       std::string("\n") + kToken + "\n\nT1\nU1\n",
       "✗ Workspace name and ID cannot be empty\n"},
      {{"configure", "slack"},
       std::string("\n") + kToken + "\nAcme\n\n\n",
       "✗ Workspace name and ID cannot be empty\n"},
      {{"configure", "slack"}, std::string("\n") + kToken + "\n", "✗ Error: end of input\n"},
  };
  for (const Case& c : cases) {
    CliRun run = pavix(c.args, c.input);
    EXPECT_EQ(run.exit_code, 1) << c.message;
    EXPECT_TRUE(has(run.out, c.message)) << run.out;
    EXPECT_FALSE(has(run.out, kToken));
    EXPECT_FALSE(fs::exists(config_file())) << c.message;
  }
  EXPECT_TRUE(has(log(), "ERROR - Error configuring Slack: end of input"));
  EXPECT_FALSE(has(log(), kToken));
}

TEST_F(ConfigureCommandTest, WithoutTheSlackAppSettingsSetupStops) {
  write_text(home.path() / "deployment.json", "{}");
  CliRun run = first_setup();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(has(run.out,
                  "Enter alias for this workspace [default]: ✗ Slack app configuration "
                  "not found\n"));
  EXPECT_FALSE(has(run.out, "Access Token"));
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(ConfigureCommandTest, ListShowsEachWorkspaceAndTheCommands) {
  CliRun empty = pavix({"slack", "list"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out,
            "\n📋 Slack Workspaces\n\nNo Slack workspaces configured.\n\n"
            "Run: pavix configure slack\n\n");

  write_config(Json{{"slack_workspaces", Json::array({{{"alias", "work"},
                                                       {"access_token", kToken},
                                                       {"workspace_name", "Work Inc"},
                                                       {"workspace_id", "T1"},
                                                       {"is_default", true}},
                                                      {{"access_token", "xoxb-2"}}})}});
  CliRun run = pavix({"slack", "list"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "\n📋 Slack Workspaces\n\n"
            "  work: Work Inc (default)\n    ID: T1\n\n"
            "  unknown: Unknown\n    ID: \n\n"
            "Commands:\n"
            "  • pavix configure slack --alias <name> - Add another workspace\n"
            "  • pavix slack default <alias> - Set default workspace\n"
            "  • pavix slack remove <alias> - Remove a workspace\n\n");
}

TEST_F(ConfigureCommandTest, RemoveAsksFirstAndPromotesTheNextDefault) {
  ASSERT_EQ(first_setup("a").exit_code, 0);
  ASSERT_EQ(pavix({"configure", "slack", "--alias", "b"}, "xoxb-b\nB\nTB\n\nn\n").exit_code, 0);

  CliRun cancelled = pavix({"slack", "remove", "a"}, "no\n");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_EQ(cancelled.out,
            "\n⚠️  Remove Slack workspace?\nAlias: a\nName: Acme Corp\n\n"
            "Are you sure? (y/n): Cancelled.\n");
  EXPECT_EQ(workspaces().size(), 2u);

  CliRun removed = pavix({"slack", "remove", "a"}, "Y\n");
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_TRUE(has(removed.out, "Are you sure? (y/n): \n✓ Removed workspace 'a'\n"));
  Json list = workspaces();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["alias"], "b");
  EXPECT_EQ(list[0]["is_default"], true);

  CliRun missing = pavix({"slack", "remove", "a"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "✗ Workspace 'a' not found\n\nRun: pavix slack list\n");
}

TEST_F(ConfigureCommandTest, DefaultMovesTheFlag) {
  ASSERT_EQ(first_setup("a").exit_code, 0);
  ASSERT_EQ(pavix({"configure", "slack", "--alias", "b"}, "xoxb-b\nB Team\nTB\n\nn\n").exit_code,
            0);
  CliRun run = pavix({"slack", "default", "b"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "\n✓ Set 'b' (B Team) as default workspace\n\n"
            "All Slack actions will now use this workspace by default.\n");
  EXPECT_EQ(workspaces()[0]["is_default"], false);
  EXPECT_EQ(workspaces()[1]["is_default"], true);

  CliRun missing = pavix({"slack", "default", "c"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "✗ Workspace 'c' not found\n\nRun: pavix slack list\n");
}

TEST_F(ConfigureCommandTest, OlderSingleWorkspaceFileIsListedButCannotBeRemovedOrReflagged) {
  write_config(
      Json{{"slack",
            {{"access_token", kToken}, {"workspace_name", "Old Team"}, {"workspace_id", "T0"}}}});
  std::string before = read_text(config_file());

  CliRun listed = pavix({"slack", "list"});
  EXPECT_TRUE(has(listed.out, "  default: Old Team (default)\n    ID: T0\n"));

  CliRun removed = pavix({"slack", "remove", "default"}, "y\n");
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_TRUE(has(removed.out, "Are you sure? (y/n): ✗ Failed to remove workspace 'default'\n"));

  CliRun flagged = pavix({"slack", "default", "default"});
  EXPECT_EQ(flagged.exit_code, 1);
  EXPECT_EQ(flagged.out, "✗ Failed to set default workspace\n");
  EXPECT_EQ(read_text(config_file()), before);
  EXPECT_FALSE(has(listed.out + removed.out + flagged.out + log(), kToken));
}

}  // namespace
}  // namespace pavix
