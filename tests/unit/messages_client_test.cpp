// The Messages API client against a local fake: the request it sends, how it reads replies,
// and its retry policy (with the waits recorded instead of slept).
#include "ai/messages_client.hpp"

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/fake_messages_api.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace pavix {
namespace {

using ai::MessageRequest;
using ai::MessagesApiError;
using ai::MessagesClient;
using std::chrono::milliseconds;
using testing::FakeMessagesApi;
using testing::FakeReply;

constexpr const char* kKey = "sk-ant-test-0123456789";

class MessagesClientTest : public ::testing::Test {
 protected:
  MessagesClient client(std::string base_url = "") {
    MessagesClient::Options options;
    options.base_url = base_url.empty() ? api.base_url() : base_url;
    options.sleep = [this](milliseconds wait) { waits.push_back(wait.count()); };
    return MessagesClient(kKey, options);
  }
  static MessageRequest request() {
    MessageRequest r;
    r.model = "claude-test";
    r.max_tokens = 512;
    r.user_message = "Hello";
    return r;
  }
  static FakeReply overloaded() {
    return FakeMessagesApi::error_reply(529, "overloaded_error", "Overloaded");
  }

  testing::TempHome home;
  FakeMessagesApi api;
  std::vector<long long> waits;
};

TEST_F(MessagesClientTest, SendsOneUserMessageAndReturnsTheFirstTextBlock) {
  api.push(FakeMessagesApi::message_reply(Json::array(
      {{{"type", "text"}, {"text", "first"}}, {{"type", "text"}, {"text", "second"}}})));
  api.push_text("plain");
  MessageRequest full = request();
  full.temperature = 0.3;
  full.system = "Be brief.";
  full.user_message = "Résumé \"quoted\"";
  EXPECT_EQ(client().create_message(full), "first");
  EXPECT_EQ(client().create_message(request()), "plain");

  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("x-api-key"), kKey);
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"model":"claude-test","max_tokens":512,"temperature":0.3,"system":"Be brief.",)"
            R"("messages":[{"role":"user","content":"R\u00e9sum\u00e9 \"quoted\""}]})");
  // Without a temperature or system prompt the fields are left out.
  EXPECT_EQ(requests[1].body, R"({"model":"claude-test","max_tokens":512,)"
                              R"("messages":[{"role":"user","content":"Hello"}]})");
  EXPECT_TRUE(waits.empty());
}

TEST_F(MessagesClientTest, ReplyShapes) {
  api.push(FakeMessagesApi::message_reply(Json::array()));
  EXPECT_EQ(client().create_message(request()), "");

  api.push(FakeMessagesApi::message_reply(
      Json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "x"}, {"input", Json::object()}},
                   {{"type", "text"}, {"text", "late"}}})));
  EXPECT_THROW(client().create_message(request()), Error);

  api.push(FakeReply::text("<html>proxy page</html>"));
  EXPECT_THROW(client().create_message(request()), Error);
}

TEST_F(MessagesClientTest, RetriesOverloadAndServerErrorsHonouringRetryAfter) {
  api.push(overloaded());
  api.push(
      FakeMessagesApi::error_reply(500, "api_error", "Internal").with_header("retry-after", "2"));
  api.push(FakeMessagesApi::error_reply(429, "rate_limit_error", "Slow down")
               .with_header("retry-after-ms", "1500")
               .with_header("retry-after", "9"));
  api.push_text("finally");
  EXPECT_EQ(client().create_message(request()), "finally");
  EXPECT_EQ(api.requests().size(), 4u);
  ASSERT_EQ(waits.size(), 3u);
  // The first wait is the jittered initial back-off (0.75 to 1 times 500 ms).
  EXPECT_GE(waits[0], 375);
  EXPECT_LE(waits[0], 500);
  EXPECT_EQ(waits[1], 2000);
  EXPECT_EQ(waits[2], 1500);
}

TEST_F(MessagesClientTest, GivesUpAfterThreeRetriesWithTheServicesMessage) {
  for (int i = 0; i < 5; ++i) api.push(overloaded());
  try {
    client().create_message(request());
    FAIL() << "no error";
  } catch (const MessagesApiError& e) {
    EXPECT_EQ(e.status, 529);
    EXPECT_EQ(e.error_type, "overloaded_error");
    EXPECT_STREQ(e.what(), "HTTP 529 overloaded_error: Overloaded");
  }
  EXPECT_EQ(api.requests().size(), 4u);
  ASSERT_EQ(waits.size(), 3u);
  // Exponential back-off: each wait lies in [0.75, 1] times 500 ms * 2^n.
  for (std::size_t n = 0; n < waits.size(); ++n) {
    long long ceiling = 500LL << n;
    EXPECT_GE(waits[n], ceiling * 3 / 4) << n;
    EXPECT_LE(waits[n], ceiling) << n;
  }
}

TEST_F(MessagesClientTest, OtherClientErrorsAreNeverRetriedAndNeverShowTheKey) {
  struct Case {
    FakeReply reply;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {FakeMessagesApi::error_reply(400, "invalid_request_error", "max_tokens: must be positive"),
       400, "HTTP 400 invalid_request_error: max_tokens: must be positive"},
      {FakeMessagesApi::error_reply(401, "authentication_error",
                                    std::string("invalid x-api-key ") + kKey),
       401, "HTTP 401 authentication_error: invalid x-api-key ***"},
      {FakeReply::text("denied", 403), 403, "HTTP 403 Forbidden"},
      // A retry-after far beyond what a command should wait is not waited for.
      {FakeMessagesApi::error_reply(429, "rate_limit_error", "Try later")
           .with_header("retry-after", "3600"),
       429, "HTTP 429 rate_limit_error: Try later"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    api.push(c.reply);
    try {
      client().create_message(request());
      ADD_FAILURE() << c.status << ": no error";
    } catch (const MessagesApiError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(api.requests().size(), ++sent) << c.status;
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(MessagesClientTest, AnUnreachableServiceIsRetriedThenReported) {
  std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  try {
    client(closed).create_message(request());
    FAIL() << "no error";
  } catch (const net::HttpError& e) {
    EXPECT_EQ(e.kind, net::HttpErrorKind::connection);
    EXPECT_EQ(std::string(e.what()).find(kKey), std::string::npos);
  }
  EXPECT_EQ(waits.size(), 3u);
}

TEST_F(MessagesClientTest, BaseUrlComesFromTheEnvironment) {
  {
    testing::ScopedEnv unset("ANTHROPIC_BASE_URL", std::nullopt);
    EXPECT_EQ(MessagesClient("k").base_url(), "https://api.anthropic.com");
  }
  testing::ScopedEnv base("ANTHROPIC_BASE_URL", api.base_url() + "/");
  MessagesClient from_env("k");
  EXPECT_EQ(from_env.base_url(), api.base_url());
  api.push_text("via env");
  EXPECT_EQ(from_env.create_message(request()), "via env");
}

}  // namespace
}  // namespace pavix
