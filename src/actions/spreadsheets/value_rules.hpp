// The value rules of the data actions: calendar dates in the usual written forms, e-mail
// addresses, and phone numbers in one canonical form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavix {

struct CalendarDate {
  int year;
  int month;
  int day;
};

// The written forms of a date: field order and separator. Month and day take one or two
// digits, the year exactly four, and nothing may stand around them.
enum class DateForm { ymd_dash, mdy_slash, dmy_slash, ymd_slash, mdy_dash, dmy_dash };

// The date the text spells in that form, when it is a real calendar date (years 1 to 9999).
std::optional<CalendarDate> read_date(std::string_view text, DateForm form);

// Whether the text is a date in one of the forms YYYY-MM-DD, MM/DD/YYYY, DD/MM/YYYY,
// YYYY/MM/DD.
bool is_valid_date(std::string_view text);
// The date as YYYY-MM-DD from the first of the forms YYYY-MM-DD, MM/DD/YYYY, DD/MM/YYYY,
// YYYY/MM/DD, MM-DD-YYYY, DD-MM-YYYY that reads (month first wins); nothing when none does.
std::optional<std::string> normalized_date(std::string_view text);

// Whether the whole text matches ^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$.
bool is_valid_email(std::string_view text);

// At least ten decimal digits, whatever else the text holds.
bool is_valid_phone(std::string_view text);
// +1 and the ten digits of a ten-digit number, + and the digits of an eleven-digit number that
// starts with 1; nothing for any other count of digits.
std::optional<std::string> normalized_phone(std::string_view text);

}  // namespace pavix
