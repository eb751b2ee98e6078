// send_slack against a fake Slack: the Web API calls under the workspace's token (channel and
// direct message), every answer it reads, the appended data, and the incoming-webhook way.
#include <gtest/gtest.h>

#include "actions/messaging/messaging_actions.hpp"
#include "config/config_store.hpp"
#include "net_fixture.hpp"

namespace pavix {
namespace {

using messaging::slack_text_with_data;
using testing::FakeReply;

const char* kToken = "xoxb-SECRET-token-42";

class SlackActionTest : public NetTest {
 protected:
  SlackActionTest() {
    deployment(Json{{"SLACK_API_BASE", server.url("/api")}});
    server.reply("POST", "/api/chat.postMessage", FakeReply::json(R"({"ok": true})"));
    server.reply("POST", "/api/conversations.open",
                 FakeReply::json(R"({"ok": true, "channel": {"id": "D0123"}})"));
  }

  void connect(const std::optional<std::string>& user_id = "U777") {
    add_slack_workspace(kToken, "Acme Corp", "T1", "work", user_id);
  }

  Json posted(std::size_t index = 0) { return Json::parse(server.requests().at(index).body); }
};

TEST_F(SlackActionTest, PostsToTheChannelUnderTheWorkspaceToken) {
  connect();
  auto result =
      run(&actions::send_slack,
          {{"type", "send_slack"}, {"channel", "#general"}, {"message", "Backup done ✓"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Slack message sent");
  EXPECT_EQ(result.data, (Json{{"channel", "#general"}, {"message", "Backup done ✓"}}));
  EXPECT_EQ(out,
            "\n  💬 Sending Slack message to #general (Acme Corp)...\n"
            "  ✓ Slack message sent to #general\n\n");
  EXPECT_TRUE(has(log(), "Sent Slack message to #general"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/chat.postMessage");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // UTF-8 with non-ASCII characters escaped.
  EXPECT_TRUE(has(requests[0].body, "\\u2713")) << requests[0].body;
  EXPECT_EQ(posted(), (Json{{"channel", "#general"}, {"text", "Backup done ✓"}}));
}

TEST_F(SlackActionTest, DirectMessageOpensTheConversationFirst) {
  connect();
  add_slack_workspace("xoxb-other", "Home", "T2", "home", "U999", /*set_default=*/false);
  auto result =
      run(&actions::send_slack, {{"type", "send_slack"}, {"channel", "@Me"}, {"message", "hi"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["channel"], "D0123");
  EXPECT_TRUE(has(out, "  💬 Opening DM conversation...\n  ✓ Slack message sent to D0123\n")) << out;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/conversations.open");
  EXPECT_EQ(Json::parse(requests[0].body), (Json{{"users", "U777"}}));
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(posted(1), (Json{{"channel", "D0123"}, {"text", "hi"}}));
}

TEST_F(SlackActionTest, NamedWorkspaceIsUsed) {
  connect();
  add_slack_workspace("xoxb-home", "Home", "T2", "home");
  auto result =
      run(&actions::send_slack,
          {{"type", "send_slack"}, {"workspace", "home"}, {"channel", "C1"}, {"message", "m"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer xoxb-home");
  EXPECT_TRUE(has(out, "to C1 (Home)..."));
}

TEST_F(SlackActionTest, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    bool connected;
    std::optional<std::string> user_id;
    Json action;
    const char* message;
  } cases[] = {
      {"nothing connected",
       false,
       std::nullopt,
       {{"channel", "#a"}, {"message", "m"}},
       "Slack not configured. Run: pavix configure slack"},
      {"unknown alias",
       true,
       "U1",
       {{"workspace", "home"}, {"channel", "#a"}, {"message", "m"}},
       "Slack workspace 'home' not configured. Run: pavix slack list"},
      {"no channel", true, "U1", {{"message", "m"}}, "Must specify 'channel' and 'message'"},
      {"no message",
       true,
       "U1",
       {{"channel", "#a"}, {"message", ""}},
       "Must specify 'channel' and 'message'"},
      {"direct message without user id",
       true,
       std::nullopt,
       {{"channel", "ME"}, {"message", "m"}},
       "Failed to send Slack message: Direct messages not configured. Run 'pavix configure slack' "
       "and provide your User ID from the authorization page."},
  };
  for (auto& c : cases) {
    testing::TempHome fresh;
    if (c.connected) add_slack_workspace(kToken, "Acme", "T1", "work", c.user_id);
    c.action["type"] = "send_slack";
    auto result = run(&actions::send_slack, c.action);
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SlackActionTest, AnswersOfTheWebApi) {
  connect();
  struct Case {
    const char* name;
    FakeReply open;
    FakeReply post;
    const char* channel;
    const char* message;
  } cases[] = {
      {"not in channel", FakeReply::json("{}"),
       FakeReply::json(R"({"ok": false, "error": "not_in_channel"})"), "#ops",
       "Failed to send Slack message: Bot not in #ops. Add the Pavix app to the channel first: "
       "/invite @Pavix"},
      {"channel not found", FakeReply::json("{}"),
       FakeReply::json(R"({"ok": false, "error": "channel_not_found"})"), "#nope",
       "Failed to send Slack message: Channel #nope not found. Make sure the channel name is "
       "correct."},
      {"other error", FakeReply::json("{}"),
       FakeReply::json(R"({"ok": false, "error": "invalid_auth"})"), "#a",
       "Failed to send Slack message: invalid_auth"},
      {"no error given", FakeReply::json("{}"), FakeReply::json(R"({"ok": false})"), "#a",
       "Failed to send Slack message: Unknown error"},
      {"error status", FakeReply::json("{}"), FakeReply::text("oops", 500), "#a",
       "Failed to send Slack message: HTTP 500 Internal Server Error"},
      {"reply not JSON", FakeReply::json("{}"), FakeReply::text("<html>"), "#a",
       "Failed to send Slack message: Slack API returned a reply that is not JSON"},
      {"direct message refused", FakeReply::json(R"({"ok": false, "error": "user_not_found"})"),
       FakeReply::json(R"({"ok": true})"), "dm",
       "Failed to send Slack message: Failed to open DM: user_not_found"},
  };
  for (const auto& c : cases) {
    server.reply("POST", "/api/conversations.open", c.open);
    server.reply("POST", "/api/chat.postMessage", c.post);
    auto result = run(&actions::send_slack,
                      {{"type", "send_slack"}, {"channel", c.channel}, {"message", "m"}});
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
  EXPECT_TRUE(has(log(), "Error sending Slack message: invalid_auth"));
}

TEST_F(SlackActionTest, TokenReachesNeitherMessagesNorTheLog) {
  connect();
  deployment(Json{
      {"SLACK_API_BASE", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api"}});
  auto result =
      run(&actions::send_slack, {{"type", "send_slack"}, {"channel", "#a"}, {"message", "m"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message.rfind("Failed to send Slack message: ", 0), 0u) << result.message;
  EXPECT_FALSE(has(result.message, kToken));
  EXPECT_FALSE(has(out, kToken));
  EXPECT_FALSE(has(log(), kToken));
  EXPECT_FALSE(has(log(), "SECRET"));
}

TEST_F(SlackActionTest, PreviousDataAndTheFileNotice) {
  connect();
  Json rows = Json::array();
  for (int i = 1; i <= 12; ++i) rows.push_back({{"name", "r" + std::to_string(i)}, {"total", i}});
  auto result = run(&actions::send_slack, {{"type", "send_slack"},
                                           {"channel", "#a"},
                                           {"message", "Totals"},
                                           {"use_previous_data", true},
                                           {"data", rows},
                                           {"attach_file", "~/Documents/Expenses.xlsx"}});
  ASSERT_TRUE(result.success) << result.message;
  std::string expected = "Totals\n\n```\nname | total\n------------\n";
  for (int i = 1; i <= 10; ++i)
    expected += "r" + std::to_string(i) + " | " + std::to_string(i) + "\n";
  expected += "... and 2 more rows\n```";
  EXPECT_EQ(posted()["text"], expected);
  EXPECT_EQ(result.data["message"], expected);
  EXPECT_TRUE(
      has(out,
          "  ℹ️  File attachments require manual sharing for now. The Excel file is saved "
          "locally at: ~/Documents/Expenses.xlsx\n"
          "  💡 Tip: Upload it to Slack manually or use email integration for automatic "
          "file delivery.\n"))
      << out;
}

TEST(SlackTextWithData, FormsOfTheAppendedData) {
  struct Case {
    const char* name;
    Json data;
    std::string text;
  } cases[] = {
      {"none", nullptr, "m"},
      {"empty list", Json::array(), "m"},
      {"text is not appended", "words", "m"},
      {"record",
       {{"total", 85.5}, {"file", "a.pdf"}},
       "m\n\n```\n{\n  \"total\": 85.5,\n  \"file\": \"a.pdf\"\n}\n```"},
      {"missing keys are empty cells",
       Json::array({{{"a", 1}, {"b", "x"}}, {{"b", true}}, {{"a", nullptr}, {"c", 3}}}),
       "m\n\n```\na | b\n-----\n1 | x\n | True\nNone | \n```"},
      {"header line counts characters, not bytes", Json::array({{{"größe", 1}}}),
       "m\n\n```\ngröße\n-----\n1\n```"},
      {"list of plain values", Json::array({"a.txt", 2}), "m\n\n```\na.txt\n2\n```"},
  };
  for (const auto& c : cases) EXPECT_EQ(slack_text_with_data("m", c.data), c.text) << c.name;
}

TEST_F(SlackActionTest, WebhookWay) {
  server.reply("POST", "/hooks/T1/B2/XYZ", FakeReply::text("ok"));
  auto result = run(&actions::send_slack, {{"type", "send_slack"},
                                           {"webhook_url", server.url("/hooks/T1/B2/XYZ")},
                                           {"message", "Build green"},
                                           {"channel", "#ci"},
                                           {"use_previous_data", true},
                                           {"data", Json::array({{{"a", 1}}})}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Slack notification sent");
  EXPECT_EQ(result.data, (Json{{"channel", "#ci"}, {"message", "Build green"}}));
  EXPECT_EQ(out, "\n  💬 Sending Slack notification (webhook)...\n  ✓ Slack notification sent\n\n");
  auto got = server.requests().at(0);
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(got.body), (Json{{"text", "Build green"},
                                         {"username", "Pavix"},
                                         {"icon_emoji", ":robot_face:"},
                                         {"channel", "#ci"}}));

  run(&actions::send_slack, {{"type", "send_slack"},
                             {"webhook_url", server.url("/hooks/T1/B2/XYZ")},
                             {"message", "x"},
                             {"username", "Bot"},
                             {"icon_emoji", ":tada:"}});
  EXPECT_EQ(Json::parse(server.requests().at(1).body),
            (Json{{"text", "x"}, {"username", "Bot"}, {"icon_emoji", ":tada:"}}));
}

TEST_F(SlackActionTest, WebhookFailures) {
  server.reply("POST", "/hook/204", FakeReply::status_only(204));
  server.reply("POST", "/hook/404", FakeReply::text("no_service", 404));
  struct Case {
    std::string url;
    std::string message;
    const char* text;
  } cases[] = {
      {server.url("/hook/204"), "m",
       "Failed to send Slack notification: Slack API returned status 204"},
      {server.url("/hook/404"), "m", "Failed to send Slack notification: HTTP 404 Not Found"},
      {server.url("/hook/204"), "", "Must specify 'message'"},
      {"hooks.slack.com/services/T1/B2/XYZ", "m",
       "Failed to send Slack notification: invalid URL: it has no scheme (it must begin with "
       "http:// or https://)"},
  };
  for (const auto& c : cases) {
    auto result = run(&actions::send_slack,
                      {{"type", "send_slack"}, {"webhook_url", c.url}, {"message", c.message}});
    EXPECT_FALSE(result.success) << c.url;
    EXPECT_EQ(result.message, c.text);
  }
  // The webhook URL is a secret: the log names the failure only.
  EXPECT_FALSE(has(log(), "/hook/"));
  EXPECT_FALSE(has(log(), "T1/B2/XYZ"));
}

}  // namespace
}  // namespace pavix
