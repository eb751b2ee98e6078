#include "util/secrets.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace pavix {
namespace {

TEST(Secrets, SecretKeysInAnyCaseOrSeparatorStyle) {
  for (const char* key :
       {"password",      "smtp_password", "bot_token",   "accessToken",  "AccessToken",
        "client_secret", "clientSecret",  "authToken",   "apiToken",     "X-API-Key",
        "XAPIKey",       "api-key",       "apiKey",      "API_KEY",      "bearer",
        "Authorization", "auth",          "webhook_url", "slackWebhook", "Cookie",
        "private_key",   "secret_key",    "passphrase",  "oauth",        "credentials",
        "refresh_token"}) {
    EXPECT_TRUE(is_secret_key(key)) << key;
  }
  for (const char* key : {"max_tokens", "maxTokens", "key", "key_columns", "primary_key", "keys",
                          "author", "monkey", "url", "message", "tokens_used", "channel"}) {
    EXPECT_FALSE(is_secret_key(key)) << key;
  }
}

TEST(Secrets, SecretValuesInTextAreMasked) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"https://u:pw@example.com/x", "https://u:********@example.com/x"},
      {"HTTP://user:s3cr3t@host:8080", "HTTP://user:********@host:8080"},
      {"https://user@example.com/", "https://user@example.com/"},
      {"https://api.test/v1?token=abc&page=2", "https://api.test/v1?token=********&page=2"},
      {"https://api.test/?key=K&sig=S&q=cats",
       "https://api.test/?key=********&sig=********&q=cats"},
      {"https://s3.test/o?X-Amz-Signature=ff&x=1",
       "https://s3.test/o?X-Amz-Signature=********&x=1"},
      {"https://app.test/cb#access_token=T&state=s",
       "https://app.test/cb#access_token=********&state=s"},
      {"https://hooks.slack.com/services/T0/B0/XYZ", "https://hooks.slack.com/********"},
      {"https://discord.com/api/webhooks/123/tok-en", "https://discord.com/api/webhooks/********"},
      {"https://example.test/hooks/abc123", "https://example.test/hooks/********"},
      {"https://api.telegram.org/bot123:ABC/sendMessage",
       "https://api.telegram.org/bot********/sendMessage"},
      {"Posted to \"https://u:p@h/x\" and https://h/?token=t.",
       "Posted to \"https://u:********@h/x\" and https://h/?token=********"},
      {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer ********"},
      {"bearer  xyz, next", "bearer  ********, next"},
      {"https://example.com/docs?page=2", "https://example.com/docs?page=2"},
      {"no url here, key=value", "no url here, key=value"},
      {"ftp://u:p@host", "ftp://u:p@host"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret_text(c.text), c.shown) << c.text;
  // Masking what is already masked changes nothing.
  for (const auto& c : cases) EXPECT_EQ(mask_secret_text(c.shown), c.shown) << c.shown;
}

TEST(Secrets, SettingsAreMaskedByKeyAndByValue) {
  Json workflow = {{"id", "w"},
                   {"actions",
                    {{{"type", "http_request"},
                      {"url", "https://hooks.slack.com/services/T/B/secret"},
                      {"headers", {{"X-API-Key", "k1"}, {"Accept", "json"}}},
                      {"accessToken", "t1"},
                      {"empty_token", nullptr},
                      {"max_tokens", 100}}}}};
  Json masked = mask_secrets(workflow);
  const Json& action = masked["actions"][0];
  EXPECT_EQ(action["url"], "https://hooks.slack.com/********");
  EXPECT_EQ(action["headers"]["X-API-Key"], kMaskedValue);
  EXPECT_EQ(action["headers"]["Accept"], "json");
  EXPECT_EQ(action["accessToken"], kMaskedValue);
  EXPECT_TRUE(action["empty_token"].is_null());
  EXPECT_EQ(action["max_tokens"], 100);
  EXPECT_EQ(mask_secret_setting("bot_token", 12345), kMaskedValue);
  EXPECT_EQ(mask_secret_setting("message", "see https://a:b@c"), "see https://a:********@c");
}

}  // namespace
}  // namespace pavix
