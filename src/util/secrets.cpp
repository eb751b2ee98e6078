/*
 * Judges keys by their lower-case words and masks secrets in JSON values and free text.
 * is_secret_key splits a key with key_words. mask_secrets masks whole any non-null value under
 * such a key and passes other strings to mask_secret_text, which rewrites each http(s) URL and
 * then masks bearer tokens. without_secret_values replaces in a text, longest first, each long
 * string found under a secret key of the settings.
 */
#include "util/secrets.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/text.hpp"

namespace pavix {
namespace {

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The words of a key, lower-cased: split at every character that is not a letter or digit and
// at case changes ("accessToken" -> access token, "XAPIKey" -> xapi key).
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // Separators such as _, - and spaces, and any non-ASCII byte, end the current word and are
    // dropped, so "bot_token" gives bot, token.
    if (!(is_lower(c) || is_upper(c) || is_digit(c))) {
      flush();
      continue;
    }
    if (is_upper(c) && i > 0) {
      char before = key[i - 1];
      bool after_lower = is_lower(before) || is_digit(before);
      bool acronym_end = is_upper(before) && i + 1 < key.size() && is_lower(key[i + 1]);
      if (after_lower || acronym_end) flush();
    }
    word.push_back(is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  flush();
  return words;
}

// Words that make a key secret wherever they stand in it.
constexpr std::array<std::string_view, 14> kSecretWords = {
    "password", "passwd", "pwd",        "passphrase",  "secret", "token",  "authorization",
    "auth",     "cookie", "credential", "credentials", "bearer", "apikey", "webhook"};
// Words that make a key secret when "key" follows them ("api key", "private-key").
constexpr std::array<std::string_view, 9> kKeyQualifiers = {
    "api", "access", "private", "secret", "signing", "encryption", "master", "license", "xapi"};
// Pieces that make a word secret by themselves, joined spellings included ("accesstoken",
// "clientsecret", "smtppassword", "xapikey", "webhookurl").
constexpr std::array<std::string_view, 9> kSecretPieces = {"password", "passwd",     "secret",
                                                           "apikey",   "accesskey",  "privatekey",
                                                           "webhook",  "credential", "passphrase"};

bool is_secret_word(const std::string& word) {
  for (std::string_view secret : kSecretWords) {
    if (word == secret) return true;
  }
  // Substring tests catch words left joined by key_words, as "dbpassword" holding "password".
  for (std::string_view piece : kSecretPieces) {
    if (contains(word, piece)) return true;
  }
  // "accesstoken", "bottoken", "oauth" - but not "tokens" or "author".
  return word.ends_with("token") || word.ends_with("auth");
}

// Query parameter names that carry a secret besides the secret keys: "key=", "sig=".
bool is_secret_parameter(std::string_view name) {
  // The extra words below match only whole words, so "keyword" or "signal" stay visible.
  if (is_secret_key(name)) return true;
  std::vector<std::string> words = key_words(name);
  for (const std::string& word : words) {
    if (word == "key" || word == "sig" || word == "signature" || word == "pass" || word == "pw") {
      return true;
    }
  }
  return false;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool ends_url(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' ||
         c == '\\';
}

// Masks the values of secret parameters in "a=1&token=2" (also ";"-separated).
std::string masked_parameters(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The loop runs while start <= size, so a trailing separator yields a last empty pair, and each
  // separator is copied back as found: "a=1&token=2;" becomes "a=1&token=********;". An empty
  // value ("token=") or a pair without "=" is copied unchanged.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("&;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && equals + 1 < pair.size() &&
        is_secret_parameter(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1));
      out += kMaskedValue;
    } else {
      out.append(pair);
    }
    if (end == text.size()) break;
    out += text[end];
    start = end + 1;
  }
  return out;
}

// The path of a webhook URL with its secret part masked, or the path unchanged.
std::string masked_path(std::string_view host, std::string_view path) {
  // The port is cut off so "hooks.slack.com:443" still matches; host_is accepts the name or any
  // subdomain of it.
  std::string lower_host = ascii_lower(host);
  if (std::size_t colon = lower_host.find(':'); colon != std::string::npos)
    lower_host.resize(colon);
  auto host_is = [&](std::string_view name) {
    return lower_host == name || lower_host.ends_with("." + std::string(name));
  };
  if (host_is("hooks.slack.com") && path.size() > 1) return "/" + std::string(kMaskedValue);
  if (host_is("api.telegram.org") && path.starts_with("/bot")) {
    std::size_t slash = path.find('/', 4);
    std::string out = "/bot" + std::string(kMaskedValue);
    if (slash != std::string_view::npos) out.append(path.substr(slash));
    return out;
  }
  std::string lower_path = ascii_lower(path);
  for (std::string_view marker : {"/webhooks/", "/webhook/", "/hooks/"}) {
    std::size_t at = lower_path.find(marker);
    if (at == std::string::npos || at + marker.size() >= path.size()) continue;
    return std::string(path.substr(0, at + marker.size())) + std::string(kMaskedValue);
  }
  return std::string(path);
}

// One URL (from its scheme to its end) with its secrets masked.
std::string masked_url(std::string_view url) {
  // Callers pass text starting at a scheme that holds "://"; the authority ends at the first /, ?
  // or #.
  std::size_t authority = url.find("://") + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view host_part = url.substr(authority, authority_end - authority);
  std::string out(url.substr(0, authority));

  // The last "@" ends the user information; only what follows its first colon is masked: "u:p@h"
  // becomes "u:********@h", while "u@h" and "u:@h" stay.
  std::size_t at = host_part.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user_info = host_part.substr(0, at);
    std::size_t colon = user_info.find(':');
    if (colon != std::string_view::npos && colon + 1 < user_info.size()) {
      out.append(user_info.substr(0, colon + 1));
      out += kMaskedValue;
    } else {
      out.append(user_info);
    }
    out += '@';
    host_part.remove_prefix(at + 1);
  }
  out.append(host_part);

  std::string_view rest = url.substr(authority_end);
  std::size_t query = rest.find_first_of("?#");
  out += masked_path(host_part, rest.substr(0, query));
  if (query == std::string_view::npos) return out;
  rest.remove_prefix(query);
  // A fragment is split off at the next "#" and masked as parameters too: "/x?token=a#key=b" ends
  // as "/x?token=********#key=********".
  std::size_t fragment = rest.find('#', 1);
  if (rest.front() == '?') {
    std::size_t end = fragment == std::string_view::npos ? rest.size() : fragment;
    out += '?';
    out += masked_parameters(rest.substr(1, end - 1));
    rest.remove_prefix(end);
  }
  if (!rest.empty()) {
    out += '#';
    out += masked_parameters(rest.substr(1));
  }
  return out;
}

// Where a URL scheme ("http://", "HTTPS://") begins at `colon` - 4 or 5, or npos.
std::size_t scheme_start(std::string_view text, std::size_t colon) {
  for (std::string_view scheme : {"https", "http"}) {
    // "https" is tried first; once it matches, the shorter "http" is never tried.
    if (colon >= scheme.size() &&
        ascii_iequal(text.substr(colon - scheme.size(), scheme.size()), scheme)) {
      std::size_t start = colon - scheme.size();
      // Part of a longer word ("xhttp://") is no scheme.
      if (start > 0) {
        char before = text[start - 1];
        if (is_lower(before) || is_upper(before) || is_digit(before) || before == '+' ||
            before == '-' || before == '.') {
          return std::string_view::npos;
        }
      }
      return start;
    }
  }
  return std::string_view::npos;
}

std::string masked_urls(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t colon = text.find("://"); colon != std::string_view::npos;
       colon = text.find("://", colon + 3)) {
    std::size_t start = scheme_start(text, colon);
    // A "://" inside a URL already copied, or without an http(s) scheme before it, is skipped.
    if (start == std::string_view::npos || start < copied) continue;
    std::size_t end = colon + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    out.append(text.substr(copied, start - copied));
    out += masked_url(text.substr(start, end - start));
    copied = end;
    colon = end > colon + 3 ? end - 3 : colon;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// "Bearer <token>" in any letter case: the token is masked.
std::string masked_bearer_tokens(std::string text) {
  // lower serves only for finding; each replacement is made in both strings so their positions
  // stay aligned.
  std::string lower = ascii_lower(text);
  std::size_t from = 0;
  for (std::size_t at = lower.find("bearer"); at != std::string::npos;
       at = lower.find("bearer", from)) {
    from = at + 6;
    // A letter or digit before "bearer" marks a longer word, and a space or tab must follow, so
    // "xbearer" and "bearer:" are left.
    if (at > 0 && (is_lower(lower[at - 1]) || is_digit(lower[at - 1]))) continue;
    std::size_t token = from;
    while (token < text.size() && (text[token] == ' ' || text[token] == '\t')) ++token;
    if (token == from) continue;
    std::size_t end = token;
    while (end < text.size() && !ends_url(text[end]) && text[end] != ',') ++end;
    // A token already equal to the mask is skipped, so masking twice changes nothing; in "Bearer
    // abc, x" the comma ends the token.
    if (end == token || text.compare(token, end - token, kMaskedValue) == 0) continue;
    text.replace(token, end - token, kMaskedValue);
    lower.replace(token, end - token, kMaskedValue);
    from = token + kMaskedValue.size();
  }
  return text;
}

}  // namespace

bool is_secret_key(std::string_view key) {
  std::vector<std::string> words = key_words(key);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (is_secret_word(words[i])) return true;
    // A qualifier counts only directly before "key": "X-API-Key" (x, api, key) is secret, "key"
    // alone or "sort_key" is not.
    if (words[i] == "key" && i > 0) {
      for (std::string_view qualifier : kKeyQualifiers) {
        if (words[i - 1] == qualifier) return true;
      }
    }
  }
  return false;
}

std::string mask_secret_text(std::string_view text) {
  std::string out =
      text.find("://") == std::string_view::npos ? std::string(text) : masked_urls(text);
  return masked_bearer_tokens(std::move(out));
}

Json mask_secret_setting(std::string_view key, const Json& value) {
  // Under a secret key any non-null value, a number or whole object included, becomes the mask;
  // null stays, so an unset secret reads as unset.
  if (is_secret_key(key) && !value.is_null()) return Json(kMaskedValue);
  return mask_secrets(value);
}

Json mask_secrets(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[key] = mask_secret_setting(key, item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(mask_secrets(item));
    return out;
  }
  if (value.is_string()) return Json(mask_secret_text(value.get_ref<const std::string&>()));
  return value;
}

std::string without_secret(std::string text, std::string_view secret,
                           std::string_view replacement) {
  replace_all(text, secret, replacement);
  return text;
}

namespace {

void collect_secret_values(const Json& value, bool secret, std::vector<std::string>& found) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      // Once a key is secret, every string beneath it counts, even under plain keys of nested
      // objects or in arrays.
      collect_secret_values(item, secret || is_secret_key(key), found);
    }
  } else if (value.is_array()) {
    for (const Json& item : value) collect_secret_values(item, secret, found);
  } else if (secret && value.is_string() && value.get_ref<const std::string&>().size() >= 4) {
    found.push_back(value.get<std::string>());
  }
}

}  // namespace

std::string without_secret_values(std::string text, const Json& settings) {
  std::vector<std::string> secrets;
  collect_secret_values(settings, false, secrets);
  // Longest first, so that a secret holding another is masked whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    // Each replacement works on the previous result, so a shorter secret inside an already masked
    // longer one is no longer found there.
    text = without_secret(std::move(text), secret, kMaskedValue);
  }
  return text;
}

std::string mask_secret_values(std::string text, const Json& settings) {
  // Settings values are replaced first; the bearer scan then skips tokens already reading as the
  // mask.
  return mask_secret_text(without_secret_values(std::move(text), settings));
}

}  // namespace pavix
