/*
 * Checks and normalizes cell values with hand-written scanning instead of regular expressions.
 * read_date walks the three fields of one DateForm with read_digits, requires the separator
 * between fields and nothing after them, and then checks the result against the calendar.
 * is_valid_date and normalized_date try forms in a fixed order and take the first one that reads.
 * The e-mail check splits at the first @, and the phone rules count decimal digits of any script
 * through text_case.
 */
#include "actions/spreadsheets/value_rules.hpp"

#include <fmt/format.h>

#include "actions/spreadsheets/text_case.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads `min`..`max` digits at `i` as a number.
std::optional<int> read_digits(std::string_view text, std::size_t& i, std::size_t min,
                               std::size_t max) {
  // Stops after max digits even when more follow, leaving i on the extra digit so the caller's
  // separator check fails: a month written 123 reads as 12 and then meets 3. i moves past what was
  // read even when fewer than min digits were found.
  std::size_t start = i;
  int value = 0;
  while (i < text.size() && i - start < max && is_digit(text[i]))
    value = value * 10 + (text[i++] - '0');
  if (i - start < min) return std::nullopt;
  return value;
}

bool leap_year(int year) {
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, and read_date checks that range before calling.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<CalendarDate> read_date(std::string_view text, DateForm form) {
  // Field order: 'y', 'm', 'd'.
  const char* order = "ymd";
  char separator = '-';
  switch (form) {
    case DateForm::ymd_dash:
      break;
    case DateForm::mdy_slash:
      order = "mdy", separator = '/';
      break;
    case DateForm::dmy_slash:
      order = "dmy", separator = '/';
      break;
    case DateForm::ymd_slash:
      separator = '/';
      break;
    case DateForm::mdy_dash:
      order = "mdy";
      break;
    case DateForm::dmy_dash:
      order = "dmy";
      break;
  }
  CalendarDate date{0, 0, 0};
  std::size_t i = 0;
  for (int field = 0; field < 3; ++field) {
    if (field > 0) {
      if (i >= text.size() || text[i] != separator) return std::nullopt;
      ++i;
    }
    char which = order[field];
    // The year takes exactly four digits, and month and day take one or two, so 2024-3-7 reads in
    // ymd_dash.
    std::optional<int> value =
        which == 'y' ? read_digits(text, i, 4, 4) : read_digits(text, i, 1, 2);
    if (!value) return std::nullopt;
    (which == 'y' ? date.year : which == 'm' ? date.month : date.day) = *value;
  }
  // Rejects trailing text, such as a time written after the date.
  if (i != text.size()) return std::nullopt;
  // The || chain checks the month range before days_in_month indexes its table. A year of 0000 is
  // refused here. Example: 2023-02-29 fails and 2024-02-29 passes.
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > days_in_month(date.year, date.month)) {
    return std::nullopt;
  }
  return date;
}

bool is_valid_date(std::string_view text) {
  for (DateForm form :
       {DateForm::ymd_dash, DateForm::mdy_slash, DateForm::dmy_slash, DateForm::ymd_slash}) {
    if (read_date(text, form)) return true;
  }
  return false;
}

std::optional<std::string> normalized_date(std::string_view text) {
  // Month-first is tried before day-first. 03/04/2024 gives 2024-03-04, while 13/04/2024 fails as
  // mdy (month 13) and gives 2024-04-13 as dmy.
  for (DateForm form : {DateForm::ymd_dash, DateForm::mdy_slash, DateForm::dmy_slash,
                        DateForm::ymd_slash, DateForm::mdy_dash, DateForm::dmy_dash}) {
    if (auto date = read_date(text, form)) {
      return fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
    }
  }
  return std::nullopt;
}

bool is_valid_email(std::string_view text) {
  auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto alnum = [&](char c) { return ascii_letter(c) || is_digit(c); };
  // Splits at the first @, so any later @ falls in the domain and fails its character check.
  std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : text.substr(0, at)) {
    if (!alnum(c) && c != '.' && c != '_' && c != '%' && c != '+' && c != '-') return false;
  }
  // The domain's last dot starts the top-level part: two letters or more; before it, at least
  // one character of letters, digits, dots and hyphens.
  std::string_view domain = text.substr(at + 1);
  std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || domain.size() - dot - 1 < 2) return false;
  for (char c : domain.substr(0, dot)) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  for (char c : domain.substr(dot + 1)) {
    if (!ascii_letter(c)) return false;
  }
  return true;
}

bool is_valid_phone(std::string_view text) {
  return count_decimal_digits(text) >= 10;
}

std::optional<std::string> normalized_phone(std::string_view text) {
  std::string digits = decimal_digits(text);
  // Counts code points rather than bytes, since digits of other scripts take several bytes each.
  std::size_t count = utf8_length(digits);
  // Example: (555) 123-4567 gives the digits 5551234567 and so +15551234567. 1-555-123-4567 gives
  // +15551234567 by the eleven-digit rule.
  if (count == 10) return "+1" + digits;
  if (count == 11 && digits.front() == '1') return "+" + digits;
  return std::nullopt;
}

}  // namespace pavix
