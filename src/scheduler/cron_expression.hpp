// Five-field cron expressions (minute, hour, day of month, month, day of week) with the
// crontab(5) meaning, and the next time one fires in the machine's local time.
//
// Each field is a comma list of items; an item is `*`, a number, or a range `a-b`, optionally
// followed by a step `/n` (`a/n` means from a to the field's end). Months and weekdays may be
// given by their three-letter English names in any case, also in ranges (`MON-FRI`). Weekday
// 0 and 7 are both Sunday. When both the day of month and the day of week are restricted
// (neither field starts with `*`), a day matching either one fires; otherwise a day must match
// both.
//
// Local time and daylight saving: a wall-clock time that does not exist on a day (the hour
// skipped when clocks go forward) is not a firing; a wall-clock time that occurs twice (the
// hour repeated when clocks go back) fires once, at its first occurrence. The exception is a
// schedule that runs in every hour: it keeps its rhythm through the repeated hour as well,
// since skipping that hour would leave a gap of two hours in an hourly job.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/errors.hpp"

namespace pavix {

// A cron field that does not parse; the message names the field.
struct CronError : Error {
  using Error::Error;
};

// The text split on runs of whitespace.
std::vector<std::string> cron_fields(std::string_view text);

class CronExpression {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The five fields in the order minute, hour, day of month, month, day of week. Throws
  // CronError naming the first field that is not valid.
  static CronExpression from_fields(const std::array<std::string, 5>& fields);

  // Splits the text on runs of whitespace; exactly five fields, else CronError.
  static CronExpression parse(std::string_view text);

  // The first firing strictly after `after`, or nothing when the expression never fires
  // (such as the 30th of February) within the next years.
  std::optional<TimePoint> next_after(TimePoint after) const;

  // The fields as given, joined by single blanks.
  const std::string& text() const { return text_; }

 private:
  CronExpression() = default;

  bool matches_day(int year, unsigned month, unsigned day, unsigned weekday) const;

  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;          // 1..31
  std::bitset<13> months_;        // 1..12
  std::bitset<7> weekdays_;       // 0 (Sunday)..6
  bool any_day_of_month_ = true;  // the day-of-month field starts with '*'
  bool any_day_of_week_ = true;   // the day-of-week field starts with '*'
  std::string text_;
};

}  // namespace pavix
