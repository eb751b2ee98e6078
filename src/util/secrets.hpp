// Masking of secrets wherever settings or messages are shown, logged or sent to the AI service:
// by key name (a password, token, API key... setting) and by value (a URL's password, a secret
// query parameter, a webhook URL, a bearer token), so that a secret under a plain key such as
// `url` or inside a message is masked too.
#pragma once

#include <string>
#include <string_view>

#include "util/json_fwd.hpp"

namespace pavix {

inline constexpr std::string_view kMaskedValue = "********";

// Keys that name a password, token, secret, API key, webhook URL or authorization header, in any
// case or separator style ("bot_token", "accessToken", "X-API-Key", "api-key", "clientSecret",
// "Authorization", "bearer"), matched by the words of the key so that "max_tokens" or "key"
// stay visible.
bool is_secret_key(std::string_view key);

// The text with the secrets it carries masked: in every http(s) URL the password of the user
// information, the values of query and fragment parameters whose names look secret ("token",
// "key", "sig", "access_token", ...), the secret part of Slack, Discord, Telegram and other
// webhook URLs (a path through "/hooks/" or "/webhooks/"); and the token after "Bearer".
std::string mask_secret_text(std::string_view text);

// A copy of the value in which the values of secret-looking keys, at any depth, are masked
// whole and every other text is masked by mask_secret_text.
Json mask_secrets(const Json& value);

// The value to show for one setting: masked whole under a secret key, else as mask_secrets.
Json mask_secret_setting(std::string_view key, const Json& value);

// The text with every occurrence of `secret` replaced (unchanged when the secret is empty).
std::string without_secret(std::string text, std::string_view secret, std::string_view replacement);

// Free text (an error message) in which every text value of a secret-looking key of `settings`,
// at any depth, is masked wherever it occurs. Values shorter than four characters are left, so
// that a one-letter "password" does not blank out every such letter of the message. Whatever
// secrets the text carries itself are masked too (mask_secret_text).
std::string mask_secret_values(std::string text, const Json& settings);

// The same without the masking of what the text carries itself: only the text values of the
// secret-looking keys of `settings` are masked, so that other text (a document's) stays whole.
std::string without_secret_values(std::string text, const Json& settings);

}  // namespace pavix
