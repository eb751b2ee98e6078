// The settings file ~/.pavix/config.json and the deployment settings.
#include "config/config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "config/deployment_settings.hpp"
#include "storage/logger.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

using testing::ScopedEnv;

class ConfigStoreTest : public ::testing::Test {
 protected:
  ConfigStoreTest() { logger().reopen_for_testing(); }
  ~ConfigStoreTest() override { logger().reopen_for_testing(); }

  fs::path config_file() const { return home.pavix_dir() / "config.json"; }
  void write_config(const Json& config) { write_text(config_file(), to_stored_json(config)); }
  Json stored() const { return read_json_file(config_file()); }
  std::string log() const { return read_text(home.pavix_dir() / "logs" / "pavix.log"); }
  void write_deployment(const Json& settings) {
    write_text(home.path() / "deployment.json", to_stored_json(settings));
  }
  static std::vector<std::string> aliases(const Json& workspaces) {
    std::vector<std::string> out;
    for (const Json& w : workspaces) out.push_back(w["alias"].get<std::string>());
    return out;
  }
  static std::vector<bool> defaults(const Json& workspaces) {
    std::vector<bool> out;
    for (const Json& w : workspaces) out.push_back(w["is_default"].get<bool>());
    return out;
  }

  testing::TempHome home;
  ScopedEnv deployment{"PAVIX_DEPLOYMENT_FILE", (home.path() / "deployment.json").string()};
  ScopedEnv api_key{"ANTHROPIC_API_KEY", std::nullopt};
};

TEST_F(ConfigStoreTest, WithoutAFileReadersYieldDefaultsAndNothingButTheFolderIsCreated) {
  Json ai = get_ai_config();
  EXPECT_EQ(
      ai,
      (Json{{"model", "claude-haiku-4-5-20251001"}, {"max_tokens", 4096}, {"temperature", 0.5}}));
  EXPECT_EQ(get_semantic_extraction_config(), (Json{{"model", "claude-haiku-4-5-20251001"},
                                                    {"max_tokens", 2048},
                                                    {"temperature", 0.3},
                                                    {"max_files_default", 10},
                                                    {"warn_threshold", 20}}));
  EXPECT_EQ(get_slack_workspaces(), Json::array());
  EXPECT_FALSE(get_slack_workspace().has_value());
  EXPECT_FALSE(get_slack_token().has_value());
  EXPECT_EQ(load_config(), (Json{{"anthropic_api_key", nullptr},
                                 {"ai_model", "claude-haiku-4-5-20251001"},
                                 {"max_tokens", 4096},
                                 {"temperature", 0.5}}));
  EXPECT_TRUE(fs::is_directory(home.pavix_dir()));
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(ConfigStoreTest, StoredValuesWinAndAPresentNullStaysNull) {
  write_config(Json{{"ai_model", nullptr}, {"max_tokens", 100}, {"semantic_model", "m2"}});
  Json ai = get_ai_config();
  EXPECT_TRUE(ai["model"].is_null());
  EXPECT_EQ(ai["max_tokens"], 100);
  EXPECT_EQ(ai["temperature"], 0.5);
  EXPECT_EQ(get_semantic_extraction_config()["model"], "m2");
  // Loading yields the file as stored, with no defaults merged in.
  EXPECT_EQ(load_config(), stored());
}

TEST_F(ConfigStoreTest, FirstWriteIsOwnerOnlyAndStartsFromTheDefaults) {
  add_slack_workspace("xoxb-1", "Acme", "T1", "work");
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Json config = stored();
  std::vector<std::string> keys;
  for (const auto& [key, value] : config.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"anthropic_api_key", "ai_model", "max_tokens",
                                            "temperature", "slack_workspaces"}));
  // The first workspace ever added is the default although the flag was false.
  EXPECT_EQ(config["slack_workspaces"][0], (Json{{"access_token", "xoxb-1"},
                                                 {"workspace_name", "Acme"},
                                                 {"workspace_id", "T1"},
                                                 {"alias", "work"},
                                                 {"user_id", nullptr},
                                                 {"is_default", true}}));
  EXPECT_NE(log().find("INFO - Added Slack workspace: Acme (alias: work)"), std::string::npos);
  EXPECT_NE(log().find("INFO - Saved configuration to " + config_file().string()),
            std::string::npos);
}

TEST_F(ConfigStoreTest, AddingUnderAnExistingAliasReplacesItInPlace) {
  add_slack_workspace("t-a", "A", "TA", "a");
  add_slack_workspace("t-b", "B", "TB", "b", "UB");
  add_slack_workspace("t-c", "C", "TC", "c");
  EXPECT_EQ(defaults(get_slack_workspaces()), (std::vector<bool>{true, false, false}));

  // The default replaced without the flag: nothing is flagged, the first serves.
  add_slack_workspace("t-a2", "A2", "TA2", "a");
  Json list = get_slack_workspaces();
  EXPECT_EQ(aliases(list), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(defaults(list), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(list[0]["access_token"], "t-a2");
  EXPECT_EQ(get_slack_workspace()->at("alias"), "a");
  EXPECT_NE(log().find("INFO - Updated Slack workspace: A2 (alias: a)"), std::string::npos);

  // With the flag, the replaced record becomes the only default.
  add_slack_workspace("t-b2", "B2", "TB2", "b", std::nullopt, true);
  list = get_slack_workspaces();
  EXPECT_EQ(aliases(list), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(defaults(list), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(get_slack_token(), "t-b2");
  EXPECT_FALSE(get_slack_user_id("b").has_value());
  EXPECT_EQ(get_slack_token("c"), "t-c");
  EXPECT_FALSE(get_slack_token("C").has_value());  // aliases are case-sensitive
}

TEST_F(ConfigStoreTest, RemovingTheDefaultPromotesTheFirstRemaining) {
  add_slack_workspace("t-a", "A", "TA", "a");
  add_slack_workspace("t-b", "B", "TB", "b");
  add_slack_workspace("t-c", "C", "TC", "c", std::nullopt, true);

  EXPECT_TRUE(remove_slack_workspace("c"));
  EXPECT_EQ(defaults(get_slack_workspaces()), (std::vector<bool>{true, false}));
  EXPECT_TRUE(remove_slack_workspace("b"));
  EXPECT_TRUE(remove_slack_workspace("a"));
  EXPECT_EQ(stored()["slack_workspaces"], Json::array());
  EXPECT_NE(log().find("INFO - Removed Slack workspace: c"), std::string::npos);

  std::string before = read_text(config_file());
  EXPECT_FALSE(remove_slack_workspace("a"));
  EXPECT_FALSE(set_default_slack_workspace("a"));
  EXPECT_EQ(read_text(config_file()), before);
}

TEST_F(ConfigStoreTest, SettingTheDefaultFlagsExactlyOne) {
  write_config(Json{{"slack_workspaces", Json::array({{{"alias", "a"}, {"is_default", true}},
                                                      {{"alias", "b"}, {"is_default", true}},
                                                      {{"alias", "c"}}})}});
  // Several flagged: the first flagged one serves.
  EXPECT_EQ(get_slack_workspace()->at("alias"), "a");
  EXPECT_TRUE(set_default_slack_workspace("c"));
  EXPECT_EQ(defaults(stored()["slack_workspaces"]), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(get_slack_workspace()->at("alias"), "c");
  EXPECT_FALSE(get_slack_workspace("d").has_value());
  EXPECT_NE(log().find("INFO - Set default Slack workspace: c"), std::string::npos);
}

TEST_F(ConfigStoreTest, OlderSingleWorkspaceFormIsReadAsDefaultAndConvertedOnAdd) {
  Json legacy{{"access_token", "xoxb-old"}, {"workspace_name", "Old"}, {"workspace_id", "T0"}};
  write_config(Json{{"ai_model", "m"}, {"slack", legacy}});

  Json list = get_slack_workspaces();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["alias"], "default");
  EXPECT_EQ(list[0]["is_default"], true);
  EXPECT_EQ(get_slack_token(), "xoxb-old");
  EXPECT_EQ(get_slack_token("default"), "xoxb-old");

  // The older form cannot be removed or re-flagged, and nothing is written.
  std::string before = read_text(config_file());
  EXPECT_FALSE(remove_slack_workspace("default"));
  EXPECT_FALSE(set_default_slack_workspace("default"));
  EXPECT_EQ(read_text(config_file()), before);

  add_slack_workspace("xoxb-new", "New", "T9", "work");
  Json config = stored();
  EXPECT_FALSE(config.contains("slack"));
  EXPECT_EQ(config["ai_model"], "m");
  list = config["slack_workspaces"];
  EXPECT_EQ(aliases(list), (std::vector<std::string>{"default", "work"}));
  EXPECT_EQ(defaults(list), (std::vector<bool>{true, false}));
  EXPECT_EQ(list[0]["access_token"], "xoxb-old");
}

TEST_F(ConfigStoreTest, InvalidJsonYieldsDefaultsAndIsKeptAsideBeforeTheNextWrite) {
  // Broken inside a token: the parser's message would quote it.
  const std::string broken = "{\"slack\": {\"access_token\": \"xoxb-LEAK\nED\"}";
  write_text(config_file(), broken);

  EXPECT_EQ(load_config(), Json::object());
  EXPECT_EQ(get_ai_config()["model"], "claude-haiku-4-5-20251001");
  EXPECT_FALSE(get_slack_workspace().has_value());
  EXPECT_NE(log().find("ERROR - Error loading config: "), std::string::npos);

  add_slack_workspace("xoxb-fresh", "Fresh", "T1", "work");
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(home.pavix_dir())) {
    if (entry.path().filename().string().rfind("config.json.corrupt-", 0) == 0) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), broken);
  EXPECT_EQ(kept[0].filename().string().size(), std::string("config.json.corrupt-").size() + 15);
  EXPECT_NE(log().find(kept[0].string()), std::string::npos);
  // The new file starts from the empty record.
  EXPECT_EQ(aliases(stored()["slack_workspaces"]), (std::vector<std::string>{"work"}));

  // A readable file is never moved aside.
  add_slack_workspace("xoxb-2", "Two", "T2", "two");
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(home.pavix_dir())) {
    copies += entry.path().filename().string().find("corrupt") != std::string::npos;
  }
  EXPECT_EQ(copies, 1u);
  EXPECT_EQ(log().find("LEAK"), std::string::npos);
  EXPECT_EQ(log().find("xoxb"), std::string::npos);
}

TEST_F(ConfigStoreTest, AFileThatHoldsNoObjectCountsAsUnreadable) {
  write_text(config_file(), "[1, 2]");
  EXPECT_EQ(load_config(), Json::object());
  EXPECT_EQ(get_slack_workspaces(), Json::array());
}

TEST_F(ConfigStoreTest, ApiKeyResolution) {
  struct Case {
    std::optional<std::string> env;
    Json stored;
    std::string built_in;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"env-key", "stored-key", "built-in", "env-key"},
      {"", "stored-key", "built-in", "stored-key"},  // empty counts as unset
      {std::nullopt, "stored-key", "built-in", "stored-key"},
      {"", "", "built-in", "built-in"},
      {std::nullopt, nullptr, "built-in", "built-in"},
      {"", nullptr, "", std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv env("ANTHROPIC_API_KEY", c.env);
    write_config(Json{{"anthropic_api_key", c.stored}});
    write_deployment(Json{{"BUILT_IN_API_KEY", c.built_in}});
    EXPECT_EQ(get_api_key(), c.expected)
        << "env " << c.env.value_or("<unset>") << ", stored " << c.stored.dump();
  }
  set_api_key("sk-own");
  EXPECT_EQ(stored()["anthropic_api_key"], "sk-own");
  EXPECT_NE(log().find("INFO - API key saved to configuration"), std::string::npos);
  EXPECT_EQ(log().find("sk-own"), std::string::npos);
}

TEST_F(ConfigStoreTest, DaemonJobTimeLimitIsMinutesZeroForNoneAndAnythingElseTheDefault) {
  struct Case {
    std::optional<Json> value;  // none: the key is missing
    std::optional<double> limit;
    bool warned;
  };
  const std::vector<Case> cases{
      {std::nullopt, 120, false},     {Json(30), 30, false}, {Json(0.5), 0.5, false},
      {Json(0), std::nullopt, false}, {Json(-5), 120, true}, {Json("30"), 120, true},
      {Json(true), 120, true},        {Json(), 120, true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value ? c.value->dump() : "missing";
    Json config = Json::object();
    if (c.value) config["daemon_job_timeout_minutes"] = *c.value;
    write_config(config);
    const std::size_t before = log().size();
    EXPECT_EQ(get_daemon_job_time_limit(), c.limit) << shown;
    EXPECT_EQ(log().find("Setting daemon_job_timeout_minutes must be a number of minutes (0 for "
                         "no limit), not ",
                         before) != std::string::npos,
              c.warned)
        << shown;
  }
}

TEST_F(ConfigStoreTest, EmailAccountIsOnlyYieldedWithAUsername) {
  EXPECT_FALSE(get_email_config().has_value());
  set_email_config("smtp.example.test", 587, "me@example.test", "pw", "");
  Json email = *get_email_config();
  EXPECT_EQ(email, (Json{{"smtp_host", "smtp.example.test"},
                         {"smtp_port", 587},
                         {"smtp_username", "me@example.test"},
                         {"smtp_password", "pw"},
                         {"from_email", "me@example.test"}}));
  set_email_config("h", 25, "", "pw", "from@example.test");
  EXPECT_FALSE(get_email_config().has_value());
  EXPECT_NE(log().find("INFO - Email configuration saved"), std::string::npos);
}

TEST_F(ConfigStoreTest, ManagedServicesNeedTheirDeploymentSettings) {
  EXPECT_FALSE(get_mailgun_config().has_value());
  EXPECT_FALSE(get_slack_app_config().has_value());
  EXPECT_EQ(deployment_setting("SLACK_API_BASE"), "https://slack.com/api");
  EXPECT_EQ(deployment_setting("TELEGRAM_API_BASE"), "https://api.telegram.org");
  EXPECT_EQ(deployment_setting("DOCS_URL"), "");

  write_deployment(Json{{"MAILGUN_API_KEY", "key-1"}, {"MAILGUN_DOMAIN", "mg.example.test"}});
  EXPECT_FALSE(get_mailgun_config().has_value()) << "no sender address";
  write_deployment(Json{{"MAILGUN_API_KEY", "key-1"},
                        {"MAILGUN_DOMAIN", "mg.example.test"},
                        {"MAILGUN_FROM_ADDRESS", "noreply@mg.example.test"},
                        {"MAILGUN_API_BASE", "http://127.0.0.1:8080/"},
                        {"SLACK_CLIENT_ID", "1.2"},
                        {"SLACK_API_BASE", "http://127.0.0.1:9/api"},
                        {"POSTHOG_ENABLED", true}});
  EXPECT_EQ(get_mailgun_config(), (Json{{"api_key", "key-1"},
                                        {"domain", "mg.example.test"},
                                        {"from_email", "Pavix <noreply@mg.example.test>"},
                                        {"api_base", "http://127.0.0.1:8080/v3/mg.example.test"}}));
  EXPECT_FALSE(get_slack_app_config().has_value()) << "no redirect URI";
  EXPECT_EQ(deployment_setting("SLACK_API_BASE"), "http://127.0.0.1:9/api");
  EXPECT_TRUE(deployment_flag("POSTHOG_ENABLED"));

  write_deployment(Json{{"SLACK_CLIENT_ID", "1.2"},
                        {"SLACK_REDIRECT_URI", "https://pavix.example.test/slack"},
                        {"MAILGUN_API_KEY", "key-1"},
                        {"MAILGUN_DOMAIN", "mg.example.test"},
                        {"MAILGUN_FROM_ADDRESS", "noreply@mg.example.test"},
                        {"POSTHOG_ENABLED", "false"}});
  EXPECT_EQ(get_slack_app_config(),
            (Json{{"client_id", "1.2"},
                  {"redirect_uri", "https://pavix.example.test/slack"},
                  {"scopes", {"chat:write", "files:write", "channels:read", "im:write"}}}));
  EXPECT_EQ(get_mailgun_config()->at("api_base"), "https://api.mailgun.net/v3/mg.example.test");
  EXPECT_FALSE(deployment_flag("POSTHOG_ENABLED"));
}

TEST_F(ConfigStoreTest, UnreadableDeploymentFileIsUnconfiguredAndItsContentIsNotLogged) {
  write_text(home.path() / "deployment.json", "{\"BUILT_IN_API_KEY\": \"sk-LEAK\n\"}");
  EXPECT_FALSE(get_api_key().has_value());
  EXPECT_EQ(deployment_setting("TELEGRAM_API_BASE"), "https://api.telegram.org");
  EXPECT_NE(log().find("ERROR - Error reading deployment settings: "), std::string::npos);
  EXPECT_EQ(log().find("LEAK"), std::string::npos);
}

TEST(DeploymentSettings, ExampleFileListsEveryKeyWithAnEmptyValue) {
  fs::path example = fs::path(PAVIX_SOURCE_DIR) / "deployment.example.json";
  Json settings = read_json_file(example);
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items()) {
    keys.push_back(key);
    EXPECT_EQ(value, "") << key;
  }
  std::vector<std::string> expected(deployment_setting_keys().begin(),
                                    deployment_setting_keys().end());
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace pavix
