// Reading an action's settings: by key, with a default, the alias rule, and a clear error on
// a value of the wrong type. Handlers read settings only through this class.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace pavix {

// Whether a value counts as set: not null, false, 0, "", [] or {}.
bool is_truthy(const Json& value);

class ActionSettings {
 public:
  explicit ActionSettings(const Json& action) : action_(action) {}

  const Json& json() const { return action_; }
  // The action's type, "unknown" when absent, empty or not text.
  std::string type() const;
  // Whether the record names a type (a non-empty text).
  bool has_type() const;
  bool has(std::string_view key) const;

  // The value under `key`. With aliases: the main key's value when it is non-empty, else the
  // value of the first alias key present (even an empty one), else null (the default applies).
  const Json& find(std::string_view key,
                   std::initializer_list<std::string_view> aliases = {}) const;

  // Text setting; a missing or null value gives the default, a non-text value throws
  // SettingError.
  std::string get_string(std::string_view key, std::string_view fallback = "",
                         std::initializer_list<std::string_view> aliases = {}) const;
  // Truth of the value as a condition (see is_truthy); missing or null gives the default.
  bool get_bool(std::string_view key, bool fallback = false) const;
  // Whole number: an integer or a float with no fraction; anything else (text included) throws
  // SettingError.
  std::int64_t get_int(std::string_view key, std::int64_t fallback = 0) const;
  // Number: an integer or a float; anything else (text included) throws SettingError.
  double get_number(std::string_view key, double fallback = 0) const;
  // A list of texts: a JSON list of texts, or one text split at commas (pieces trimmed, empty
  // pieces dropped). Missing gives an empty list.
  std::vector<std::string> get_string_list(std::string_view key) const;
  // Any JSON value, the default when missing.
  Json get(std::string_view key, const Json& fallback = Json()) const;

 private:
  const Json& action_;
};

}  // namespace pavix
