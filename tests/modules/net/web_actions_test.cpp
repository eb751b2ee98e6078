// send_discord, send_telegram, http_request, download_file and check_website_status against a
// fake server: their requests, the answers that make them succeed or fail, and the files they
// leave.
#include <gtest/gtest.h>

#include <filesystem>

#include "actions/messaging/messaging_actions.hpp"
#include "net_fixture.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::read_text;
using testing::write_text;

std::string closed_url(const std::string& path = "/") {
  return "http://127.0.0.1:" + std::to_string(testing::closed_port()) + path;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ActionContext after(const Json& previous_data) {
  ActionContext context;
  context.last_result_data = previous_data;
  return context;
}

class WebActionsTest : public NetTest {};

// ---------------------------------------------------------------------------------------------
// send_discord

TEST_F(WebActionsTest, DiscordPostsTheMessageAndWants204) {
  server.reply("POST", "/api/webhooks/1/tok", FakeReply::status_only(204));
  auto result = run(&actions::send_discord, {{"type", "send_discord"},
                                             {"webhook_url", server.url("/api/webhooks/1/tok")},
                                             {"message", "Backup finished"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Discord notification sent");
  EXPECT_EQ(result.data, (Json{{"message", "Backup finished"}}));
  EXPECT_EQ(out, "\n  🎮 Sending Discord notification...\n  ✓ Discord notification sent\n\n");
  EXPECT_TRUE(has(log(), "Sent Discord notification"));
  auto got = server.requests().at(0);
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(got.body), (Json{{"content", "Backup finished"}, {"username", "Pavix"}}));

  run(&actions::send_discord, {{"type", "send_discord"},
                               {"webhook_url", server.url("/api/webhooks/1/tok")},
                               {"message", "m"},
                               {"username", "Ops"},
                               {"avatar_url", "https://example.com/a.png"}});
  EXPECT_EQ(
      Json::parse(server.requests().at(1).body),
      (Json{{"content", "m"}, {"username", "Ops"}, {"avatar_url", "https://example.com/a.png"}}));
}

TEST_F(WebActionsTest, DiscordFailures) {
  server.reply("POST", "/wait", FakeReply::json(R"({"id": "1"})"));
  server.reply("POST", "/bad", FakeReply::json(R"({"message": "Invalid Webhook Token"})", 401));
  struct Case {
    std::string url;
    std::string message;
    std::string text;
  } cases[] = {
      {server.url("/wait"), "m",
       "Failed to send Discord notification: Discord API returned status 200"},
      {server.url("/bad"), "m", "Failed to send Discord notification: HTTP 401 Unauthorized"},
      {"", "m", "Must specify 'webhook_url' and 'message'"},
      {server.url("/wait"), "", "Must specify 'webhook_url' and 'message'"},
  };
  for (const auto& c : cases) {
    auto result = run(&actions::send_discord,
                      {{"type", "send_discord"}, {"webhook_url", c.url}, {"message", c.message}});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.text);
  }
  auto result = run(&actions::send_discord,
                    {{"type", "send_discord"}, {"webhook_url", closed_url()}, {"message", "m"}});
  EXPECT_EQ(result.message.rfind("Failed to send Discord notification: ", 0), 0u);
  EXPECT_TRUE(has(log(), "Error sending Discord notification: "));
}

// ---------------------------------------------------------------------------------------------
// send_telegram

const char* kBotToken = "123456:ABC-SECRETtoken_x";

TEST_F(WebActionsTest, TelegramSendsThroughTheBotApi) {
  deployment(Json{{"TELEGRAM_API_BASE", server.url("/tg/")}});
  server.reply("POST", std::string("/tg/bot") + kBotToken + "/sendMessage",
               FakeReply::json(R"({"ok": true, "result": {"message_id": 5}})"));
  for (const Json& chat_id : {Json("@ops_channel"), Json(-1001234)}) {
    auto result = run(&actions::send_telegram, {{"type", "send_telegram"},
                                                {"bot_token", kBotToken},
                                                {"chat_id", chat_id},
                                                {"message", "*Backup* done"}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Telegram notification sent");
    EXPECT_EQ(result.data, (Json{{"chat_id", chat_id}, {"message", "*Backup* done"}}));
    EXPECT_EQ(out, "\n  📱 Sending Telegram notification...\n  ✓ Telegram notification sent\n\n");
    auto got = server.requests().back();
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(got.body),
              (Json{{"chat_id", chat_id}, {"text", "*Backup* done"}, {"parse_mode", "Markdown"}}));
  }
  EXPECT_TRUE(has(log(), "Sent Telegram notification"));
}

TEST_F(WebActionsTest, TelegramFailuresNeverShowTheToken) {
  deployment(Json{{"TELEGRAM_API_BASE", server.url()}});
  const std::string path = std::string("/bot") + kBotToken + "/sendMessage";
  struct Case {
    FakeReply reply;
    std::string text;
  } cases[] = {
      {FakeReply::json(
           R"({"ok": false, "error_code": 400, "description": "Bad Request: chat not found"})",
           400),
       "Failed to send Telegram notification: Telegram API error: Bad Request: chat not found"},
      {FakeReply::json(R"({"ok": false})"),
       "Failed to send Telegram notification: Telegram API error: Unknown error"},
      {FakeReply::text("upstream down", 502),
       "Failed to send Telegram notification: HTTP 502 Bad Gateway"},
      {FakeReply::text("<html>"),
       "Failed to send Telegram notification: Telegram API error: Unknown error"},
  };
  for (const auto& c : cases) {
    server.reply("POST", path, c.reply);
    auto result = run(
        &actions::send_telegram,
        {{"type", "send_telegram"}, {"bot_token", kBotToken}, {"chat_id", "42"}, {"message", "m"}});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.text);
  }
  // A service that cannot be reached: the transport's error must not carry the URL either.
  deployment(Json{{"TELEGRAM_API_BASE", closed_url("")}});
  auto result = run(
      &actions::send_telegram,
      {{"type", "send_telegram"}, {"bot_token", kBotToken}, {"chat_id", "42"}, {"message", "m"}});
  EXPECT_EQ(result.message.rfind("Failed to send Telegram notification: ", 0), 0u);
  EXPECT_TRUE(has(log(), "Error sending Telegram notification: "));
  for (const std::string& where : {result.message, out, log()}) {
    EXPECT_FALSE(has(where, "SECRET")) << where;
    EXPECT_FALSE(has(where, "123456:")) << where;
  }
}

TEST_F(WebActionsTest, TelegramTokenStaysOnePathSegment) {
  deployment(Json{{"TELEGRAM_API_BASE", server.url()}});
  run(&actions::send_telegram, {{"type", "send_telegram"},
                                {"bot_token", "1:a/../../admin?x=1#"},
                                {"chat_id", "42"},
                                {"message", "m"}});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].raw_path, "/bot1:a%2F..%2F..%2Fadmin%3Fx%3D1%23/sendMessage");
}

TEST_F(WebActionsTest, TelegramNeedsAllThree) {
  for (const Json& action :
       {Json{{"chat_id", "1"}, {"message", "m"}}, Json{{"bot_token", "t"}, {"message", "m"}},
        Json{{"bot_token", "t"}, {"chat_id", ""}, {"message", "m"}},
        Json{{"bot_token", "t"}, {"chat_id", "1"}, {"message", ""}}}) {
    auto result = run(&actions::send_telegram, action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Must specify 'bot_token', 'chat_id', and 'message'");
  }
}

// ---------------------------------------------------------------------------------------------
// http_request

TEST_F(WebActionsTest, HttpRequestBodyRules) {
  server.on("POST", "/api", [](const auto&) { return FakeReply::json(R"({"saved": true})"); });
  server.on("PUT", "/api", [](const auto&) { return FakeReply::json("{}"); });
  server.on("GET", "/api", [](const auto&) { return FakeReply::json("[1, 2]"); });
  const Json body = {{"status", "done"}};
  const Json previous = {{"files", Json::array({"a.pdf"})}, {"count", 1}};
  struct Case {
    const char* name;
    Json action;
    ActionContext context;
    const char* method;
    std::string sent;
  } cases[] = {
      {"lower-case post sends the body",
       {{"method", "post"}, {"body", body}},
       {},
       "POST",
       body.dump()},
      {"previous data empty: the body",
       {{"method", "post"}, {"body", body}, {"use_previous_data", true}},
       after(Json::object()),
       "POST",
       body.dump()},
      {"previous data replaces the body",
       {{"method", "post"}, {"body", body}, {"use_previous_data", true}},
       after(previous),
       "POST",
       previous.dump()},
      {"previous data ignored without the flag",
       {{"method", "PUT"}, {"body", body}},
       after(previous),
       "PUT",
       body.dump()},
      {"GET sends no body", {{"body", body}}, {}, "GET", ""},
      {"empty body sends none", {{"method", "POST"}, {"body", Json::object()}}, {}, "POST", ""},
  };
  for (auto& c : cases) {
    c.action["type"] = "http_request";
    c.action["url"] = server.url("/api");
    auto result = run(&actions::http_request, c.action, c.context);
    ASSERT_TRUE(result.success) << c.name << ": " << result.message;
    auto got = server.requests().back();
    EXPECT_EQ(got.method, c.method) << c.name;
    EXPECT_EQ(got.body, c.sent) << c.name;
    EXPECT_EQ(got.header("Content-Type"), "application/json") << c.name;
  }
}

TEST_F(WebActionsTest, HttpRequestHeadersAndReply) {
  server.reply("GET", "/json", FakeReply::json(R"({"items": [1, 2], "next": null})"));
  server.reply("GET", "/text", FakeReply::text("plain answer"));
  server.reply("GET", "/moved", FakeReply::redirect("/json", 301));

  auto result = run(&actions::http_request, {{"type", "http_request"},
                                             {"url", server.url("/json")},
                                             {"headers",
                                              {{"Authorization", "Bearer HEADER-SECRET"},
                                               {"content-type", "text/xml"},
                                               {"X-Count", 3}}}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "HTTP GET request successful");
  EXPECT_EQ(result.data, (Json{{"status_code", 200},
                               {"response", {{"items", Json::array({1, 2})}, {"next", nullptr}}}}));
  EXPECT_EQ(out, "\n  🌐 Making GET request to " + server.url("/json") +
                     "...\n  ✓ Request successful (status: 200)\n\n");
  EXPECT_TRUE(has(log(), "GET request to " + server.url("/json") + " returned 200"));
  EXPECT_FALSE(has(log(), "HEADER-SECRET"));
  auto got = server.requests().back();
  EXPECT_EQ(got.header("Authorization"), "Bearer HEADER-SECRET");
  EXPECT_EQ(got.header("X-Count"), "3");
  EXPECT_EQ(got.header("Content-Type"), "application/json");

  result = run(&actions::http_request, {{"type", "http_request"}, {"url", server.url("/text")}});
  EXPECT_EQ(result.data["response"], "plain answer");

  result = run(&actions::http_request, {{"type", "http_request"}, {"url", server.url("/moved")}});
  EXPECT_EQ(result.data["status_code"], 200);
  EXPECT_EQ(server.requests().back().path, "/json");
}

TEST_F(WebActionsTest, HttpRequestFailures) {
  server.reply("DELETE", "/gone", FakeReply::json(R"({"detail": "x"})", 404));
  server.reply("GET", "/broken", FakeReply::text("oops", 500));
  struct Case {
    Json action;
    std::string message;
  } cases[] = {
      {{{"method", "delete"}, {"url", server.url("/gone")}}, "HTTP request failed: 404 Not Found"},
      {{{"url", server.url("/broken")}}, "HTTP request failed: 500 Internal Server Error"},
      {{{"url", ""}}, "Must specify 'url'"},
      {{{"url", "api.example.com/v1"}},
       "Failed to make HTTP request: invalid URL: it has no scheme (it must begin with http:// or "
       "https://)"},
      {{{"url", server.url("/x")}, {"headers", {{"X-A", "1\r\nX-Injected: yes"}}}},
       "Failed to make HTTP request: the value of header X-A holds a line break or NUL character"},
      {{{"url", server.url("/x")}, {"headers", {{"X-A\nX-B", "1"}}}},
       "Failed to make HTTP request: invalid header name: only letters, digits and "
       "!#$%&'*+-.^_`|~"},
      {{{"url", server.url("/x")}, {"headers", Json::array({"X-A: 1"})}},
       "Failed to make HTTP request: headers must be an object of header names to values"},
      {{{"url", server.url("/x")}, {"method", "GET /admin"}},
       "Failed to make HTTP request: invalid HTTP method: only letters and token characters"},
  };
  for (auto& c : cases) {
    c.action["type"] = "http_request";
    auto result = run(&actions::http_request, c.action);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(has(log(), "HTTP request failed: 404 Not Found"));
}

TEST_F(WebActionsTest, HttpRequestShowsNoPasswordOfTheUrl) {
  server.reply("GET", "/private", FakeReply::json("{}"));
  const std::string url =
      "http://alice:s3cr3t@127.0.0.1:" + std::to_string(server.port()) + "/private";
  auto result = run(&actions::http_request, {{"type", "http_request"}, {"url", url}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(server.requests().at(0).basic_auth(),
            (std::pair<std::string, std::string>{"alice", "s3cr3t"}));
  EXPECT_TRUE(has(out, "http://alice:********@127.0.0.1:")) << out;
  EXPECT_FALSE(has(out, "s3cr3t"));
  EXPECT_FALSE(has(log(), "s3cr3t"));
}

// ---------------------------------------------------------------------------------------------
// download_file

TEST_F(WebActionsTest, DownloadSavesTheWholeBody) {
  std::string content(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  server.reply("GET", "/files/report v2.pdf", FakeReply::bytes(content));
  server.reply("GET", "/files/", FakeReply::text("index"));

  auto result = run(&actions::download_file, {{"type", "download_file"},
                                              {"url", server.url("/files/report%20v2.pdf?sig=1")}});
  ASSERT_TRUE(result.success) << result.message;
  const fs::path saved = home.path() / "Downloads" / "report%20v2.pdf";
  EXPECT_EQ(result.message, "Downloaded file: report%20v2.pdf (3.00 MB)");
  EXPECT_EQ(result.data["output_file"], saved.string());
  EXPECT_DOUBLE_EQ(result.data["size_mb"].get<double>(), content.size() / 1048576.0);
  EXPECT_TRUE(read_text(saved) == content);

  result =
      run(&actions::download_file, {{"type", "download_file"}, {"url", server.url("/files/")}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(home.path() / "Downloads" / "downloaded_file"), "index");

  result = run(&actions::download_file, {{"type", "download_file"},
                                         {"url", server.url("/files/")},
                                         {"output_file", "~/deep/new/folder/index.html"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(home.path() / "deep" / "new" / "folder" / "index.html"), "index");
}

TEST_F(WebActionsTest, DownloadOfADotDotSegmentStaysInDownloads) {
  server.reply("GET", "/", FakeReply::text("root"));
  auto result =
      run(&actions::download_file, {{"type", "download_file"}, {"url", server.url("/a/..")}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["output_file"], (home.path() / "Downloads" / "downloaded_file").string());
  EXPECT_EQ(read_text(home.path() / "Downloads" / "downloaded_file"), "root");
}

TEST_F(WebActionsTest, FailedDownloadKeepsTheExistingFile) {
  const std::string content(500000, 'n');
  server.reply("GET", "/broken.bin", FakeReply::bytes(content).broken_after(100000));
  server.reply("GET", "/missing.bin", FakeReply::text("not here", 404));
  server.reply("GET", "/stalls.bin",
               FakeReply::bytes(content).in_pieces(50000, std::chrono::seconds(3)));
  // One byte every 100 ms: always moving, never getting anywhere.
  server.reply("GET", "/trickles.bin",
               FakeReply::bytes(content).in_pieces(1, std::chrono::milliseconds(100)));
  const fs::path target = home.path() / "keep" / "data.bin";
  write_text(target, "the old, complete file");

  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {server.url("/broken.bin"), "Error downloading file: "},
      {server.url("/missing.bin"), "Error downloading file: HTTP 404 Not Found"},
      {server.url("/stalls.bin"),
       "Error downloading file: the transfer stalled: less than 1024 bytes moved in 1000 ms"},
      {server.url("/trickles.bin"),
       "Error downloading file: the transfer stalled: less than 1024 bytes moved in 1000 ms"},
      {closed_url("/x.bin"), "Error downloading file: "},
  };
  for (const auto& c : cases) {
    auto result = run(&actions::download_file, {{"type", "download_file"},
                                                {"url", c.url},
                                                {"output_file", "~/keep/data.bin"},
                                                {"timeout", 1}});
    EXPECT_FALSE(result.success) << c.url;
    EXPECT_EQ(result.message.rfind(c.prefix, 0), 0u) << result.message;
    EXPECT_EQ(read_text(target), "the old, complete file") << c.url;
    EXPECT_EQ(folder_entries(target.parent_path()), std::vector<std::string>{"data.bin"});
  }
  EXPECT_EQ(run(&actions::download_file, {{"type", "download_file"}}).message, "url is required");
}

// ---------------------------------------------------------------------------------------------
// check_website_status

TEST_F(WebActionsTest, SiteCheckSucceedsWhateverTheStatus) {
  server.reply("GET", "/", FakeReply::text("home"));
  server.reply("GET", "/missing", FakeReply::text("nope", 404));
  server.reply("GET", "/old", FakeReply::redirect("/"));
  struct Case {
    const char* path;
    int status;
    bool up;
  } cases[] = {{"/", 200, true}, {"/missing", 404, false}, {"/old", 200, true}};
  for (const auto& c : cases) {
    const std::string url = server.url(c.path);
    auto result =
        run(&actions::check_website_status, {{"type", "check_website_status"}, {"url", url}});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.data["url"], url);
    EXPECT_EQ(result.data["status_code"], c.status);
    EXPECT_EQ(result.data["is_up"], c.up);
    ASSERT_TRUE(result.data["response_time_ms"].is_number_float());
    const std::string prefix =
        "Website " + url + ": HTTP " + std::to_string(c.status) + (c.up ? " (UP), " : " (DOWN), ");
    EXPECT_EQ(result.message.rfind(prefix, 0), 0u) << result.message;
    EXPECT_EQ(result.message.substr(result.message.size() - 2), "ms");
  }
}

TEST_F(WebActionsTest, SiteCheckFailsOnlyWhenUnreachable) {
  server.reply("GET", "/slow", FakeReply::text("late").delayed(std::chrono::seconds(3)));
  const std::string slow = server.url("/slow");
  auto result = run(&actions::check_website_status,
                    {{"type", "check_website_status"}, {"url", slow}, {"timeout", 1}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Website " + slow + ": TIMEOUT after 1s");

  result = run(&actions::check_website_status,
               {{"type", "check_website_status"}, {"url", slow}, {"timeout", 0.5}});
  EXPECT_EQ(result.message, "Website " + slow + ": TIMEOUT after 0.5s");

  const std::string closed = closed_url();
  result = run(&actions::check_website_status, {{"type", "check_website_status"}, {"url", closed}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message.rfind("Website " + closed + ": ERROR - ", 0), 0u) << result.message;

  result = run(&actions::check_website_status,
               {{"type", "check_website_status"}, {"url", "example.com"}});
  EXPECT_EQ(result.message.rfind("Website example.com: ERROR - invalid URL: it has no scheme", 0),
            0u)
      << result.message;
  EXPECT_EQ(run(&actions::check_website_status, {{"type", "check_website_status"}}).message,
            "url is required");
}

}  // namespace
}  // namespace pavix
