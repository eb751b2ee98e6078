#include "actions/documents/receipt_date.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace pavix {
namespace {

enum class DayOrder { unknown, day_first, month_first };

// Currencies of countries that write the month first, or the day first, in numeric dates.
constexpr std::string_view kMonthFirst[] = {"$", "US$", "USD"};
constexpr std::string_view kDayFirst[] = {
    "€",   "EUR", "£",   "GBP", "₹",   "INR", "Rs",  "A$",  "AUD", "NZ$", "NZD", "CHF",
    "Fr",  "R$",  "BRL", "MX$", "MXN", "₽", "RUB", "₺",   "TRY", "₪",   "ILS", "₫",
    "VND", "฿",   "THB", "ZAR", "S$",  "SGD", "HK$", "HKD", "PLN", "zł",  "CZK", "Kč",
    "HUF", "SEK", "NOK", "DKK", "kr",  "₴",   "₦",   "AED", "SAR", "IDR", "MYR"};

DayOrder order_of_currency(std::string_view currency) {
  if (std::find(std::begin(kMonthFirst), std::end(kMonthFirst), currency) != std::end(kMonthFirst))
    return DayOrder::month_first;
  if (std::find(std::begin(kDayFirst), std::end(kDayFirst), currency) != std::end(kDayFirst))
    return DayOrder::day_first;
  return DayOrder::unknown;
}

struct MonthName {
  std::string_view name;
  int month;
};

// Lower-case month names and abbreviations.
constexpr MonthName kMonths[] = {
    {"january", 1},   {"jan", 1},        {"february", 2},  {"feb", 2},       {"march", 3},
    {"mar", 3},       {"april", 4},      {"apr", 4},       {"may", 5},       {"june", 6},
    {"jun", 6},       {"july", 7},       {"jul", 7},       {"august", 8},    {"aug", 8},
    {"september", 9}, {"sept", 9},       {"sep", 9},       {"october", 10},  {"oct", 10},
    {"november", 11}, {"nov", 11},       {"december", 12}, {"dec", 12},      {"janvier", 1},
    {"février", 2},   {"fevrier", 2},    {"mars", 3},      {"avril", 4},     {"mai", 5},
    {"juin", 6},      {"juillet", 7},    {"août", 8},      {"aout", 8},      {"septembre", 9},
    {"octobre", 10},  {"novembre", 11},  {"décembre", 12}, {"decembre", 12}, {"januar", 1},
    {"jänner", 1},    {"februar", 2},    {"märz", 3},      {"maerz", 3},     {"juni", 6},
    {"juli", 7},      {"oktober", 10},   {"dezember", 12}, {"enero", 1},     {"febrero", 2},
    {"marzo", 3},     {"abril", 4},      {"mayo", 5},      {"junio", 6},     {"julio", 7},
    {"agosto", 8},    {"septiembre", 9}, {"setiembre", 9}, {"octubre", 10},  {"noviembre", 11},
    {"diciembre", 12}};

// Words that put a date after them out of the running when another date is there.
constexpr std::string_view kNotTheReceiptDate[] = {"due",      "expir",  "valid",      "until",
                                                   "échéance", "fällig", "vencimiento"};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_letter_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

// Lower case of ASCII letters and of the Latin-1 capitals (É, Ä, Û...), byte for byte: the
// folded text has the same length, so offsets hold in both.
std::string folded(std::string_view text) {
  std::string lower(text);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char& c = lower[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    } else if (c == '\xc3' && i + 1 < lower.size()) {
      // U+00C0 to U+00DE, but U+00D7 (×): C3 80-9E, whose small letters are C3 A0-BE.
      auto next = static_cast<unsigned char>(lower[i + 1]);
      if (next >= 0x80 && next <= 0x9e && next != 0x97)
        lower[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return lower;
}

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool valid_date(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
  int days = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap(year) ? 1 : 0);
  return day <= days;
}

// One date the text shows. A numeric date with both first numbers at most 12 keeps them in
// `first` and `second` until its order is decided.
struct Found {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0;
  bool open_order = false;
  int first = 0, second = 0;
  // For a numeric date whose order its values decide, that order.
  DayOrder shows = DayOrder::unknown;
  bool after_due_word = false;
};

Found dated(int year, int month, int day) {
  Found found;
  found.year = year;
  found.month = month;
  found.day = day;
  return found;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::string_view lower) : text_(text), lower_(lower) {}

  std::vector<Found> all() {
    std::vector<Found> found;
    for (std::size_t i = 0; i < text_.size() && found.size() < 64; ++i) {
      // A date starts a word: not inside a number or a word.
      if (i > 0 && (is_digit(text_[i - 1]) || is_ascii_letter(text_[i - 1]))) continue;
      std::optional<Found> date;
      std::size_t end = i;
      if (is_digit(text_[i])) {
        date = numeric(i, end);
        if (!date) date = day_month_year(i, end);
      } else if (is_letter_byte(text_[i])) {
        date = month_day_year(i, end);
      }
      if (!date) continue;
      date->at = i;
      found.push_back(*date);
      i = end;
    }
    return found;
  }

 private:
  // Up to `most` digits at `i`: their value and count.
  int number(std::size_t& i, int most, int& count) const {
    int value = 0;
    count = 0;
    while (i < text_.size() && is_digit(text_[i]) && count < most) {
      value = value * 10 + (text_[i] - '0');
      ++i;
      ++count;
    }
    if (i < text_.size() && is_digit(text_[i])) count = most + 1;  // too many digits
    return value;
  }

  // A date must not run on into more digits, nor into one more date-like separator and digit
  // (1.2.3.4 is a version, not a date).
  bool ends_cleanly(std::size_t i) const {
    if (i >= text_.size()) return true;
    if (is_digit(text_[i])) return false;
    char c = text_[i];
    return !((c == '.' || c == '/' || c == '-') && i + 1 < text_.size() && is_digit(text_[i + 1]));
  }

  // 2025-01-15, 2025/1/5, 2025.01.15, and 15/01/2025, 1-15-25, 15.01.25 (order open).
  std::optional<Found> numeric(std::size_t i, std::size_t& end) const {
    int n1_digits = 0, n2_digits = 0, n3_digits = 0;
    int n1 = number(i, 4, n1_digits);
    if (i >= text_.size() || n1_digits > 4 || n1_digits == 3) return std::nullopt;
    char separator = text_[i];
    if (separator != '-' && separator != '/' && separator != '.') return std::nullopt;
    ++i;
    int n2 = number(i, 2, n2_digits);
    if (n2_digits == 0 || n2_digits > 2 || i >= text_.size() || text_[i] != separator)
      return std::nullopt;
    ++i;
    int n3 = number(i, 4, n3_digits);
    if (!ends_cleanly(i)) return std::nullopt;
    Found found;
    if (n1_digits == 4) {
      if (n3_digits == 0 || n3_digits > 2 || !valid_date(n1, n2, n3)) return std::nullopt;
      found.year = n1;
      found.month = n2;
      found.day = n3;
    } else {
      if (n3_digits != 2 && n3_digits != 4) return std::nullopt;
      int year = n3_digits == 2 ? 2000 + n3 : n3;
      bool day_first = valid_date(year, n2, n1);
      bool month_first = valid_date(year, n1, n2);
      if (!day_first && !month_first) return std::nullopt;
      found.year = year;
      if (day_first && month_first && n1 != n2) {
        found.open_order = true;
        found.first = n1;
        found.second = n2;
      } else if (day_first) {
        found.day = n1;
        found.month = n2;
        if (!month_first) found.shows = DayOrder::day_first;
      } else {
        found.month = n1;
        found.day = n2;
        found.shows = DayOrder::month_first;
      }
    }
    end = i;
    return found;
  }

  // A month name at `i` (and the dot of an abbreviation): its number, and `i` past it. The
  // name is the whole word there.
  std::optional<int> month_name(std::size_t& i) const {
    std::size_t after = i;
    while (after < text_.size() && is_letter_byte(text_[after])) ++after;
    std::string_view word = lower_.substr(i, after - i);
    auto month = std::find_if(std::begin(kMonths), std::end(kMonths),
                              [&](const MonthName& m) { return m.name == word; });
    if (month == std::end(kMonths)) return std::nullopt;
    i = after;
    if (i < text_.size() && text_[i] == '.') ++i;
    return month->month;
  }

  void skip_ordinal(std::size_t& i) const {
    for (std::string_view suffix : {"st", "nd", "rd", "th", "er", "e"}) {
      if (lower_.substr(i).starts_with(suffix) &&
          (i + suffix.size() >= text_.size() || !is_letter_byte(text_[i + suffix.size()]))) {
        i += suffix.size();
        return;
      }
    }
  }

  // Blanks, or one hyphen; at least one of them.
  bool skip_gap(std::size_t& i, bool comma_too) const {
    std::size_t start = i;
    if (i < text_.size() && text_[i] == '-') return ++i, true;
    while (i < text_.size() && (text_[i] == ' ' || (comma_too && text_[i] == ','))) ++i;
    return i > start;
  }

  int year(std::size_t& i, bool two_digits_too) const {
    int digits = 0;
    int value = number(i, 4, digits);
    if (digits == 4) return value;
    if (digits == 2 && two_digits_too) return 2000 + value;
    return 0;
  }

  // 15 January 2025, 15-Jan-25, 1st March 2025, 15. März 2025.
  std::optional<Found> day_month_year(std::size_t i, std::size_t& end) const {
    int digits = 0;
    int day = number(i, 2, digits);
    if (digits == 0 || digits > 2) return std::nullopt;
    skip_ordinal(i);
    if (i < text_.size() && text_[i] == '.') ++i;
    bool hyphen = i < text_.size() && text_[i] == '-';
    if (!skip_gap(i, false)) return std::nullopt;
    std::optional<int> month = month_name(i);
    if (!month || !skip_gap(i, true)) return std::nullopt;
    int y = year(i, hyphen);
    if (!ends_cleanly(i) || !valid_date(y, *month, day)) return std::nullopt;
    end = i;
    return dated(y, *month, day);
  }

  // January 15, 2025 / Jan 15 2025 / March 3rd, 2025.
  std::optional<Found> month_day_year(std::size_t i, std::size_t& end) const {
    std::optional<int> month = month_name(i);
    if (!month || !skip_gap(i, false)) return std::nullopt;
    int digits = 0;
    int day = number(i, 2, digits);
    if (digits == 0 || digits > 2) return std::nullopt;
    skip_ordinal(i);
    if (!skip_gap(i, true)) return std::nullopt;
    int y = year(i, false);
    if (!ends_cleanly(i) || !valid_date(y, *month, day)) return std::nullopt;
    end = i;
    return dated(y, *month, day);
  }

  std::string_view text_;
  std::string_view lower_;
};

bool after_due_word(std::string_view lower, std::size_t at) {
  std::size_t line_start = lower.rfind('\n', at);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  constexpr std::size_t kReach = 20;
  std::size_t from = std::max(line_start, at > kReach ? at - kReach : 0);
  std::string_view before = lower.substr(from, at - from);
  return std::any_of(
      std::begin(kNotTheReceiptDate), std::end(kNotTheReceiptDate),
      [&](std::string_view word) { return before.find(word) != std::string_view::npos; });
}

}  // namespace

std::optional<std::string> receipt_date(std::string_view text, std::string_view currency) {
  const std::string lower = folded(text);
  std::vector<Found> dates = Scanner(text, lower).all();
  if (dates.empty()) return std::nullopt;

  // The order the text itself shows, in a numeric date whose first or second number is above
  // 12; else the order of the currency's country.
  bool shows_day_first = false, shows_month_first = false;
  for (const Found& date : dates) {
    shows_day_first = shows_day_first || date.shows == DayOrder::day_first;
    shows_month_first = shows_month_first || date.shows == DayOrder::month_first;
  }
  DayOrder order = order_of_currency(currency);
  if (shows_day_first != shows_month_first) {
    order = shows_day_first ? DayOrder::day_first : DayOrder::month_first;
  } else if (shows_day_first) {
    order = DayOrder::unknown;  // the text holds both orders: no telling
  }

  for (Found& date : dates) date.after_due_word = after_due_word(lower, date.at);
  auto chosen = std::find_if(dates.begin(), dates.end(),
                             [](const Found& date) { return !date.after_due_word; });
  if (chosen == dates.end()) chosen = dates.begin();
  Found date = *chosen;
  if (date.open_order) {
    if (order == DayOrder::unknown) return std::nullopt;
    date.day = order == DayOrder::day_first ? date.first : date.second;
    date.month = order == DayOrder::day_first ? date.second : date.first;
  }
  return fmt::format("{:04d}-{:02d}-{:02d}", date.year, date.month, date.day);
}

}  // namespace pavix
