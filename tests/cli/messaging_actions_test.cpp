// The messaging and web actions through `pavix run`: the real binary loads the net module, reads
// the deployment settings from its HOME, hands data from one action to the next, and keeps
// secrets out of its output and its log.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

using testing::FakeReply;
using testing::run_pavix;
using testing::write_text;

using testing::has;

class MessagingRunTest : public ::testing::Test {
 protected:
  // Writes the workflow file straight into the workflows folder, so a run needs no separate
  // creation step; each test supplies only the id and its actions.
  void workflow(const std::string& id, const Json& actions) {
    write_text(home.pavix_dir() / "workflows" / (id + ".json"),
               to_stored_json(Json{{"id", id}, {"instruction", "test"}, {"actions", actions}}));
  }
  void deployment(const Json& settings) {
    // deployment.json in the home folder carries the service settings the program reads when it
    // runs.
    write_text(home.path() / "deployment.json", settings.dump(2));
  }
  std::string log() const { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }
  testing::TempHome home;
  testing::FakeHttpServer server;
};

TEST_F(MessagingRunTest, SiteCheckResultIsPostedAndMailed) {
  // Replies are registered before the run. The server records each request for the checks after
  // it.
  server.reply("GET", "/health", FakeReply::text("fine"));
  server.reply("POST", "/collect", FakeReply::json(R"({"stored": 1})"));
  server.reply("POST", "/v3/mg.test/messages", FakeReply::json(R"({"id": "<m1@mg.test>"})"));
  // MAILGUN_API_BASE points the mail request at the fake server, and the domain setting appears in
  // that request's path.
  deployment(Json{{"MAILGUN_API_KEY", "key-x"},
                  {"MAILGUN_DOMAIN", "mg.test"},
                  {"MAILGUN_FROM_ADDRESS", "noreply@mg.test"},
                  {"MAILGUN_API_BASE", server.url()}});
  // Each action with use_previous_data gets the result of the one before it. The status check's
  // result is posted as JSON, and the POST's reply becomes the mail text.
  workflow("watch", Json::array({
                        {{"type", "check_website_status"}, {"url", server.url("/health")}},
                        {{"type", "http_request"},
                         {"method", "post"},
                         {"url", server.url("/collect")},
                         {"use_previous_data", true}},
                        {{"type", "send_email"},
                         {"to", "ops@example.com"},
                         {"subject", "Site report"},
                         {"use_previous_data", true}},
                    }));
  auto run = run_pavix(home.path(), {"run", "watch"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(
      has(run.out, "check_website_status: Website " + server.url("/health") + ": HTTP 200 (UP), "))
      << run.out;
  EXPECT_TRUE(has(run.out, "http_request: HTTP POST request successful")) << run.out;
  EXPECT_TRUE(has(run.out, "send_email: Email sent to ops@example.com")) << run.out;

  auto requests = server.requests();
  // Exactly three requests arrive, in order: the GET of /health, the POST to /collect, then the
  // mail.
  ASSERT_EQ(requests.size(), 3u);
  // The POST body is the status check's result encoded as JSON.
  Json posted = Json::parse(requests[1].body);
  EXPECT_EQ(posted["url"], server.url("/health"));
  EXPECT_EQ(posted["status_code"], 200);
  EXPECT_EQ(posted["is_up"], true);
  EXPECT_EQ(requests[2].form_field("subject"), "Site report");
  // The mail text lists the previous result as key: value lines, with the JSON reply rendered as
  // {'stored': 1}.
  EXPECT_EQ(requests[2].form_field("text"), "status_code: 200\nresponse: {'stored': 1}");
}

TEST_F(MessagingRunTest, SlackWithoutAWorkspaceIsStoppedBeforeTheRun) {
  workflow("notify",
           Json::array(
               {{{"type", "log_message"}, {"message", "x"}},
                {{"type", "send_slack"}, {"channel", "#a"}, {"message", "m"}},
                {{"type", "send_slack"}, {"webhook_url", server.url("/hook")}, {"message", "m"}}}));
  auto run = run_pavix(home.path(), {"run", "notify"});
  // Action 2 has a channel but no webhook, and no workspace is configured. The run fails with exit
  // 1 and names only that action. Action 3 brings its own webhook URL and is not reported. No
  // request reaches the server, so the check runs before any action does.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(
      has(run.out, "Action 2 (send_slack) requires Slack configuration: pavix configure slack"))
      << run.out;
  EXPECT_FALSE(has(run.out, "Action 3 (send_slack)")) << run.out;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MessagingRunTest, TelegramTokenStaysOutOfOutputAndLog) {
  const std::string token = "987654:SECRET-bot-token";
  // The token is part of the request path. The server answers 401 with a description.
  server.reply("POST", "/bot" + token + "/sendMessage",
               FakeReply::json(R"({"ok": false, "description": "Unauthorized"})", 401));
  deployment(Json{{"TELEGRAM_API_BASE", server.url()}});
  workflow("tg", Json::array({{{"type", "send_telegram"},
                               {"bot_token", token},
                               {"chat_id", 42},
                               {"message", "hello"}}}));
  auto run = run_pavix(home.path(), {"run", "tg"});
  // The API's description is passed through into the failure message.
  EXPECT_TRUE(
      has(run.out, "Failed to send Telegram notification: Telegram API error: Unauthorized"))
      << run.out;
  ASSERT_EQ(server.requests().size(), 1u);
  // SECRET is a piece of the token, and it must be absent from stdout, stderr and the log file
  // alike.
  for (const std::string& where : {run.out, run.err, log()}) {
    EXPECT_FALSE(has(where, "SECRET")) << where;
  }
}

TEST_F(MessagingRunTest, TheProgramItselfDoesNotLinkLibcurl) {
  // ldd lists the shared libraries the binary needs, and libcurl must not be among them.
  ProcessResult ldd = run_process({"/usr/bin/ldd", testing::pavix_binary().string()});
  ASSERT_EQ(ldd.exit_code, 0) << ldd.err;
  EXPECT_FALSE(has(ldd.out, "libcurl")) << ldd.out;
}

}  // namespace
}  // namespace pavix
