// Masking of secret-looking settings wherever settings are shown (preview, view).
#pragma once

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

}  // namespace pavix
