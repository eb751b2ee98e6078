#include "util/secrets.hpp"

#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/text.hpp"

namespace pavix {

bool is_secret_key(std::string_view key) {
  std::string lower = ascii_lower(key);
  for (std::string_view joined : {"api_key", "apikey", "access_key", "private_key", "webhook_url",
                                  "webhook", "client_secret", "passphrase"}) {
    if (contains(lower, joined)) return true;
  }
  std::vector<std::string> words;
  std::string word;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  for (const auto& w : words) {
    if (w == "password" || w == "passwd" || w == "pwd" || w == "token" || w == "secret" ||
        w == "authorization" || w == "auth" || w == "cookie" || w == "credentials") {
      return true;
    }
  }
  return false;
}

Json mask_secrets(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
      out[key] = (is_secret_key(key) && !item.is_null()) ? Json(kMaskedValue) : mask_secrets(item);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(mask_secrets(item));
    return out;
  }
  return value;
}

}  // namespace pavix
