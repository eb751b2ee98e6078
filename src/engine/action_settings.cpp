/*
 * Reads an action's JSON settings with typed getters, each returning its default when the key is
 * absent or null. An action that is not a JSON object reads as having no keys at all. find is the
 * single lookup that every typed getter goes through, and it applies the alias rule when aliases
 * are given. A value of the wrong type throws SettingError, whose message names the key, the
 * wanted kind and the kind found. is_truthy supplies the rule for set or unset values, which
 * get_bool and ActionResult both use.
 */
#include "engine/action_settings.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "util/errors.hpp"
#include "util/text.hpp"

namespace pavix {
namespace {

// find returns a reference, so a missing value needs a null that outlives every call; a temporary
// would dangle.
const Json& null_json() {
  static const Json null;
  return null;
}

// Words for the kind found, e.g. "setting 'count' must be a whole number, not text".
const char* type_word(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "a whole number";
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "text";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    // Covers the remaining value kinds, such as binary and discarded.
    default:
      return "a value";
  }
}

// [[noreturn]] lets get_int and get_number end on this call without a return statement.
[[noreturn]] void wrong_type(std::string_view key, const char* wanted, const Json& value) {
  throw SettingError(fmt::format("setting '{}' must be {}, not {}", key, wanted, type_word(value)));
}

}  // namespace

// Anything not listed below, such as binary data, counts as set.
bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    // json::empty() is false for every string, so text is tested by its own length.
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

// A type of 5 or "" fails this test, so type() then reports "unknown".
bool ActionSettings::has_type() const {
  const Json& t = find("type");
  return t.is_string() && !t.get_ref<const std::string&>().empty();
}

std::string ActionSettings::type() const {
  return has_type() ? find("type").get<std::string>() : std::string("unknown");
}

bool ActionSettings::has(std::string_view key) const {
  // True for a key whose value is null, even though the getters give their default for it.
  return action_.is_object() && action_.contains(key);
}

const Json& ActionSettings::find(std::string_view key,
                                 std::initializer_list<std::string_view> aliases) const {
  // A list, null or text action has no keys, so every getter falls back to its default.
  if (!action_.is_object()) return null_json();
  auto it = action_.find(key);
  // Without aliases, presence alone decides, so an explicit "" or false is returned and not
  // replaced by the default.
  if (aliases.size() == 0) return it != action_.end() ? *it : null_json();
  // With aliases, an empty main value counts as absent; a present alias then wins even when
  // empty, and only without any of them does the default apply.
  if (it != action_.end() && is_truthy(*it)) return *it;
  for (std::string_view alias : aliases) {
    auto a = action_.find(alias);
    if (a != action_.end()) return *a;
  }
  return null_json();
}

std::string ActionSettings::get_string(std::string_view key, std::string_view fallback,
                                       std::initializer_list<std::string_view> aliases) const {
  const Json& value = find(key, aliases);
  // An explicit JSON null is treated like a missing key.
  if (value.is_null()) return std::string(fallback);
  // The error names the main key even when the value came from an alias.
  if (!value.is_string()) wrong_type(key, "text", value);
  return value.get<std::string>();
}

bool ActionSettings::get_bool(std::string_view key, bool fallback) const {
  const Json& value = find(key);
  if (value.is_null()) return fallback;
  // Never throws: the text "false" or "0" is non-empty and reads as true.
  return is_truthy(value);
}

std::int64_t ActionSettings::get_int(std::string_view key, std::int64_t fallback) const {
  const Json& value = find(key);
  if (value.is_null()) return fallback;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // 3.0 reads as 3, while 3.5, NaN and infinities fall through to the error.
    if (std::isfinite(d) && std::floor(d) == d) return static_cast<std::int64_t>(d);
  }
  // The text "5" is rejected here, not parsed.
  wrong_type(key, "a whole number", value);
}

double ActionSettings::get_number(std::string_view key, double fallback) const {
  const Json& value = find(key);
  if (value.is_null()) return fallback;
  // Integers are widened to double.
  if (value.is_number()) return value.get<double>();
  wrong_type(key, "a number", value);
}

std::vector<std::string> ActionSettings::get_string_list(std::string_view key) const {
  const Json& value = find(key);
  std::vector<std::string> out;
  if (value.is_null()) return out;
  // Example: " a, ,b ," splits into ["a", "b"]; blank and empty pieces are dropped.
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    while (true) {
      // When no comma is left, npos makes substr take the whole remaining text as the last piece.
      std::size_t comma = text.find(',');
      std::string piece(trim_blanks(text.substr(0, comma)));
      if (!piece.empty()) out.push_back(std::move(piece));
      if (comma == std::string_view::npos) break;
      // Skips past the comma so that the next search starts on the following piece.
      text.remove_prefix(comma + 1);
    }
    return out;
  }
  if (!value.is_array()) wrong_type(key, "a list of texts", value);
  for (const auto& item : value) {
    if (!item.is_string()) wrong_type(key, "a list of texts", value);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Unlike the typed getters, a present null is returned as null rather than the fallback, and no
// alias rule applies.
Json ActionSettings::get(std::string_view key, const Json& fallback) const {
  if (!action_.is_object()) return fallback;
  auto it = action_.find(key);
  return it == action_.end() ? fallback : *it;
}

}  // namespace pavix
