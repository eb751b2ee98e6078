#include "util/secrets.hpp"

#include <algorithm>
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

std::string without_secret(std::string text, std::string_view secret,
                           std::string_view replacement) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + replacement.size())) {
    text.replace(at, secret.size(), replacement);
  }
  return text;
}

namespace {

void collect_secret_values(const Json& value, bool secret, std::vector<std::string>& found) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      collect_secret_values(item, secret || is_secret_key(key), found);
    }
  } else if (value.is_array()) {
    for (const Json& item : value) collect_secret_values(item, secret, found);
  } else if (secret && value.is_string() && value.get_ref<const std::string&>().size() >= 4) {
    found.push_back(value.get<std::string>());
  }
}

}  // namespace

std::string mask_secret_values(std::string text, const Json& settings) {
  std::vector<std::string> secrets;
  collect_secret_values(settings, false, secrets);
  // Longest first, so that a secret holding another is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    text = without_secret(std::move(text), secret, kMaskedValue);
  }
  return text;
}

}  // namespace pavix
