// Masking of secret-looking settings wherever settings are shown (preview, view).
#pragma once

#include <string>
#include <string_view>

#include "util/json_fwd.hpp"

namespace pavix {

inline constexpr std::string_view kMaskedValue = "********";

// Keys that name a password, token, secret, API key, webhook URL or authorization header,
// matched by whole words of the key ("bot_token", "Authorization", "smtp_password") so that
// "max_tokens" stays visible.
bool is_secret_key(std::string_view key);

// A copy of the value in which the values of secret-looking keys, at any depth, are masked.
Json mask_secrets(const Json& value);

// The text with every occurrence of `secret` replaced (unchanged when the secret is empty).
std::string without_secret(std::string text, std::string_view secret, std::string_view replacement);

// Free text (an error message) in which every text value of a secret-looking key of `settings`,
// at any depth, is masked wherever it occurs. Values shorter than four characters are left, so
// that a one-letter "password" does not blank out every such letter of the message.
std::string mask_secret_values(std::string text, const Json& settings);

}  // namespace pavix
