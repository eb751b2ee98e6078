/*
 * Parses five cron fields into bitsets indexed by value, and searches local days for the next
 * firing. parse splits the text with cron_fields and hands the parts to from_fields, which runs
 * parse_field, and through it parse_value, over each field within its FieldSpec limits. next_after
 * walks days forward from the local date of after and keeps those that matches_day accepts. For
 * each wanted hour and minute on such a day, it asks instants_of at which UTC instants local
 * clocks show that time, using the offsets that offsets_around samples for the day. All time
 * conversion goes through localtime_r, so results follow the process's time zone.
 */
#include "scheduler/cron_expression.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

namespace pavix {
namespace {

using namespace std::chrono;

// Limits and optional names for one field; low is the value of the first name, so parse_value maps
// the name at index i to low + i.
struct FieldSpec {
  const char* name;
  unsigned low;
  unsigned high;
  const char* const* names;  // three-letter names for low.., or null
  std::size_t name_count;
};

constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kWeekdayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// In the order of the expression's fields; day of week allows 7 so that a range may end on Sunday
// counted as 7.
constexpr FieldSpec kFields[5] = {
    {"minute", 0, 59, nullptr, 0},           {"hour", 0, 23, nullptr, 0},
    {"day of month", 1, 31, nullptr, 0},     {"month", 1, 12, kMonthNames, 12},
    {"day of week", 0, 7, kWeekdayNames, 7},
};

// How far ahead next_after looks: the 29th of February can be eight years away (2096 to 2104).
constexpr int kSearchDays = 366 * 9;

[[noreturn]] void fail(const FieldSpec& spec, std::string_view field, std::string_view why) {
  throw CronError(fmt::format("invalid {} field '{}': {}", spec.name, field, why));
}

// Reads a decimal number or, for month and weekday, a three-letter name in any case; any other
// text throws through fail. Examples: "Mar" in the month field gives 1 + 2 = 3, "sun" in the
// weekday field gives 0, and "60" in the minute field fails as out of range 0-59.
unsigned parse_value(const FieldSpec& spec, std::string_view field, std::string_view text) {
  if (text.empty()) fail(spec, field, "a value is missing");
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    unsigned value = 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        fail(spec, field, fmt::format("'{}' is not a number", text));
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Past 1000 the value is above every field's high, so accumulating stops before the unsigned
      // could overflow, and the range check below rejects it.
      if (value > 1000) break;
    }
    if (value < spec.low || value > spec.high) {
      fail(spec, field, fmt::format("{} is out of range {}-{}", text, spec.low, spec.high));
    }
    return value;
  }
  if (spec.names != nullptr && text.size() == 3) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < spec.name_count; ++i) {
      // Month names start at 1, weekday names at 0 (Sunday).
      if (lower == spec.names[i]) return spec.low + static_cast<unsigned>(i);
    }
  }
  fail(spec, field, fmt::format("'{}' is not a valid value", text));
}

// Sets the bits of one field; `bits` is indexed by value.
template <std::size_t N>
void parse_field(const FieldSpec& spec, std::string_view field, std::bitset<N>& bits) {
  if (field.empty()) fail(spec, field, "the field is empty");
  std::size_t start = 0;
  while (true) {
    std::size_t comma = field.find(',', start);
    std::string_view item = field.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Catches a leading, trailing or doubled comma, as in "1,,2".
    if (item.empty()) fail(spec, field, "a list item is empty");

    std::string_view range = item;
    unsigned step = 1;
    bool has_step = false;
    if (std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      std::string_view step_text = item.substr(slash + 1);
      if (step_text.empty() || !std::all_of(step_text.begin(), step_text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          })) {
        fail(spec, field, fmt::format("step '{}' is not a number", step_text));
      }
      step = 0;
      for (char c : step_text) {
        step = step * 10 + static_cast<unsigned>(c - '0');
        // A step above 1000 exceeds every field's span, so no more digits are needed: such an item
        // sets only its first value.
        if (step > 1000) break;
      }
      if (step == 0) fail(spec, field, "a step must be at least 1");
      has_step = true;
    }

    unsigned first = spec.low;
    unsigned last = spec.high;
    if (range != "*") {
      std::size_t dash = range.find('-');
      if (dash == std::string_view::npos) {
        first = parse_value(spec, field, range);
        // "a/n" runs from a to the end of the field; a lone value is just itself.
        last = has_step ? spec.high : first;
      } else {
        first = parse_value(spec, field, range.substr(0, dash));
        last = parse_value(spec, field, range.substr(dash + 1));
        // "FRI-SUN": a weekday range may end on Sunday counted as 7.
        if (spec.high == 7 && last == 0 && first > 0) last = 7;
        if (first > last) {
          fail(spec, field, fmt::format("range '{}' runs backwards", range));
        }
      }
    }
    // Every field keeps v within low..high, which is below N, so v % N leaves v unchanged; bit 7
    // of the weekday set is folded onto Sunday by from_fields.
    for (unsigned v = first; v <= last; v += step) bits.set(v % N);

    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

struct Wall {
  int year;
  unsigned month;
  unsigned day;
  int hour;
  int minute;
};

// Local calendar fields for a Unix time in the process's zone; tm_gmtoff, read by offsets_around,
// is the offset east of UTC in seconds.
std::tm local_tm(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// Rejects candidates that land in a skipped hour or on the wrong side of an offset change, because
// there the local time differs from the wall time asked for.
bool shows(const std::tm& tm, const Wall& w) {
  return tm.tm_year + 1900 == w.year && static_cast<unsigned>(tm.tm_mon + 1) == w.month &&
         static_cast<unsigned>(tm.tm_mday) == w.day && tm.tm_hour == w.hour &&
         tm.tm_min == w.minute;
}

// The UTC offsets in force around one local day: before and after any change of offset that
// falls on it.
struct DayOffsets {
  long offsets[3];
  std::size_t count = 0;
};

// Samples the offset at UTC midday of the day and two days on either side, keeping equal samples
// once. A day far from any change yields one offset, and a day near a change yields the offsets
// before and after it. Three probes never exceed the array.
DayOffsets offsets_around(sys_days day) {
  std::time_t midday =
      static_cast<std::time_t>(duration_cast<seconds>(day.time_since_epoch()).count() + 12 * 3600);
  DayOffsets result;
  for (std::time_t probe : {midday - 2 * 86400, midday, midday + 2 * 86400}) {
    long offset = local_tm(probe).tm_gmtoff;
    if (std::find(result.offsets, result.offsets + result.count, offset) ==
        result.offsets + result.count) {
      result.offsets[result.count++] = offset;
    }
  }
  return result;
}

// The instants, ascending, at which local clocks show the wall time: none in a gap when clocks
// go forward, two in the hour repeated when they go back.
std::vector<std::time_t> instants_of(const Wall& w, sys_days day, const DayOffsets& offsets) {
  // The wall time read as if it were UTC; subtracting an offset east of UTC gives the instant at
  // that offset. Example: 02:30 on the day clocks go from 7200 back to 3600 gives naive-7200
  // (00:30 UTC) and naive-3600 (01:30 UTC), both shown locally as 02:30, so two instants are
  // returned.
  std::time_t naive = static_cast<std::time_t>(
      duration_cast<seconds>(day.time_since_epoch()).count() + w.hour * 3600 + w.minute * 60);
  std::vector<std::time_t> found;
  for (std::size_t i = 0; i < offsets.count; ++i) {
    std::time_t candidate = naive - offsets.offsets[i];
    if (shows(local_tm(candidate), w) &&
        std::find(found.begin(), found.end(), candidate) == found.end()) {
      found.push_back(candidate);
    }
  }
  // Sorted so that front() is the first occurrence and back() the repeat.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<std::string> cron_fields(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) parts.emplace_back(text.substr(start, i - start));
  }
  return parts;
}

CronExpression CronExpression::from_fields(const std::array<std::string, 5>& fields) {
  CronExpression e;
  parse_field(kFields[0], fields[0], e.minutes_);
  parse_field(kFields[1], fields[1], e.hours_);
  parse_field(kFields[2], fields[2], e.days_);
  parse_field(kFields[3], fields[3], e.months_);
  // Weekdays are parsed into eight bits so that 7 is accepted, then copied into the seven-bit set
  // with 7 folded onto Sunday, bit 0.
  std::bitset<8> weekdays;
  parse_field(kFields[4], fields[4], weekdays);
  for (unsigned d = 0; d < 7; ++d) e.weekdays_[d] = weekdays[d];
  if (weekdays[7]) e.weekdays_.set(0);
  e.any_day_of_month_ = fields[2].front() == '*';
  e.any_day_of_week_ = fields[4].front() == '*';
  // The stored text is the fields rejoined with single blanks, whatever spacing the input had.
  e.text_ = fmt::format("{} {} {} {} {}", fields[0], fields[1], fields[2], fields[3], fields[4]);
  return e;
}

CronExpression CronExpression::parse(std::string_view text) {
  const std::vector<std::string> parts = cron_fields(text);
  if (parts.size() != 5) {
    throw CronError(
        fmt::format("a cron expression has five fields, '{}' has {}", text, parts.size()));
  }
  return from_fields({parts[0], parts[1], parts[2], parts[3], parts[4]});
}

// Example: "0 0 1 * MON" restricts both days and fires on the 1st and on every Monday; "0 0 * *
// MON" has every day-of-month bit set, so the AND leaves only Mondays. The year is not consulted.
bool CronExpression::matches_day(int, unsigned month, unsigned day, unsigned weekday) const {
  if (!months_[month]) return false;
  bool by_month_day = days_[day];
  bool by_weekday = weekdays_[weekday];
  if (any_day_of_month_ || any_day_of_week_) return by_month_day && by_weekday;
  return by_month_day || by_weekday;
}

std::optional<CronExpression::TimePoint> CronExpression::next_after(TimePoint after) const {
  // Whole seconds feed localtime_r; comparisons against after itself still go through is_later.
  const std::time_t after_s = system_clock::to_time_t(floor<seconds>(after));
  // Whole seconds at or before `after` cannot be later than it.
  const auto is_later = [&](std::time_t t) { return system_clock::from_time_t(t) > after; };
  const std::tm start = local_tm(after_s);
  // The local date of after, taken as a sys_days so that calendar arithmetic and weekdays can be
  // done on it.
  const sys_days first_day{year{start.tm_year + 1900} / (start.tm_mon + 1) / start.tm_mday};
  const bool every_hour = hours_.all();

  for (int offset = 0; offset <= kSearchDays; ++offset) {
    const sys_days day = first_day + days{offset};
    const year_month_day ymd{day};
    // c_encoding numbers Sunday 0, as weekdays_ does.
    const unsigned weekday = std::chrono::weekday{day}.c_encoding();
    const int y = static_cast<int>(ymd.year());
    const unsigned mo = static_cast<unsigned>(ymd.month());
    const unsigned d = static_cast<unsigned>(ymd.day());
    if (!matches_day(y, mo, d, weekday)) continue;

    const DayOffsets offsets = offsets_around(day);
    // On the first day, times well before `after` cannot follow it; three hours covers any
    // shift of the clocks.
    const int first_hour = offset == 0 ? std::max(0, start.tm_hour - 3) : 0;
    std::optional<std::time_t> best;
    bool found_first = false;
    // found_first ends the hour loop once a first occurrence later than after is met, because
    // every later wall time on this day first occurs after it.
    for (int h = first_hour; h < 24 && !found_first; ++h) {
      if (!hours_[static_cast<std::size_t>(h)]) continue;
      for (int m = 0; m < 60; ++m) {
        if (!minutes_[static_cast<std::size_t>(m)]) continue;
        std::vector<std::time_t> at = instants_of({y, mo, d, h, m}, day, offsets);
        if (at.empty()) continue;  // skipped when the clocks went forward
        // First occurrences rise with the wall time, so the first later one ends the search;
        // a repeated occurrence of an earlier wall time may still come before it.
        if (is_later(at.front())) {
          if (!best || at.front() < *best) best = at.front();
          found_first = true;
          break;
        }
        // Only every-hour schedules take the second occurrence of a repeated hour. Example: hourly
        // at :00, clocks going back from 03:00 to 02:00, after just past the first 02:00: the
        // repeat of 02:00 becomes best, and the single 03:00 then compares later and loses.
        if (every_hour && at.size() > 1 && is_later(at.back()) && (!best || at.back() < *best)) {
          best = at.back();
        }
      }
    }
    // A matching day with no firing later than after, such as the first day past its last time,
    // falls through to the next day.
    if (best) return system_clock::from_time_t(*best);
  }
  // Reached after kSearchDays + 1 days without a firing, as for "0 0 30 2 *".
  return std::nullopt;
}

}  // namespace pavix
