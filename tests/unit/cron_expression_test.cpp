#include "scheduler/cron_expression.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace pavix {
namespace {

using TimePoint = CronExpression::TimePoint;

// POSIX zone rules, so that the tests need no zone database.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kLordHowe = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";  // half-hour shift
constexpr const char* kUtc = "UTC0";

// Sets TZ for one test and puts the previous value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// "YYYY-MM-DD HH:MM[:SS] +HH:MM": a wall-clock reading with its UTC offset, so that both
// occurrences of a repeated hour can be told apart.
TimePoint at(const std::string& text) {
  int y, mo, d, h, mi, oh, om;
  int s = 0;
  char sign;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d %c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh,
                  &om) != 9 &&
      (s = 0, std::sscanf(text.c_str(), "%d-%d-%d %d:%d %c%d:%d", &y, &mo, &d, &h, &mi, &sign, &oh,
                          &om) != 8)) {
    ADD_FAILURE() << "bad time text " << text;
    return {};
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  long offset = (oh * 3600L + om * 60L) * (sign == '-' ? -1 : 1);
  return std::chrono::system_clock::from_time_t(::timegm(&tm) - offset);
}

std::string describe(std::optional<TimePoint> t) {
  if (!t) return "none";
  std::time_t s = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  long off = tm.tm_gmtoff;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {}{:02}:{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, off < 0 ? '-' : '+',
                     std::abs(off) / 3600, std::abs(off) % 3600 / 60);
}

struct NextCase {
  const char* zone;
  const char* cron;
  const char* after;
  const char* expected;  // "none" when it never fires
};

TEST(CronExpression, NextFireTimes) {
  const NextCase cases[] = {
      // Clocks go forward in New York (02:00 EST -> 03:00 EDT): the missing times are skipped.
      {kNewYork, "30 2 * * *", "2024-03-10 00:00 -05:00", "2024-03-11 02:30 -04:00"},
      {kNewYork, "*/30 * * * *", "2024-03-10 01:45 -05:00", "2024-03-10 03:00 -04:00"},
      {kNewYork, "0 3 * * *", "2024-03-10 00:00 -05:00", "2024-03-10 03:00 -04:00"},
      // Clocks go back (02:00 EDT -> 01:00 EST): a daily time in the repeated hour fires once.
      {kNewYork, "30 1 * * *", "2024-11-03 00:00 -04:00", "2024-11-03 01:30 -04:00"},
      {kNewYork, "30 1 * * *", "2024-11-03 01:30 -04:00", "2024-11-04 01:30 -05:00"},
      {kNewYork, "45 1 * * *", "2024-11-03 01:10 -05:00", "2024-11-04 01:45 -05:00"},
      {kNewYork, "0 2 * * *", "2024-11-03 01:30 -05:00", "2024-11-03 02:00 -05:00"},
      // ...while a schedule for every hour keeps its rhythm through the repeated hour.
      {kNewYork, "*/30 * * * *", "2024-11-03 01:30 -04:00", "2024-11-03 01:00 -05:00"},
      {kNewYork, "0 * * * *", "2024-11-03 01:00 -04:00", "2024-11-03 01:00 -05:00"},
      {kNewYork, "0 * * * *", "2024-11-03 01:00 -05:00", "2024-11-03 02:00 -05:00"},
      // Berlin: forward at 02:00 CET in March, back at 03:00 CEST in October.
      {kBerlin, "30 2 * * *", "2024-03-31 00:00 +01:00", "2024-04-01 02:30 +02:00"},
      {kBerlin, "30 2 * * *", "2024-10-26 12:00 +02:00", "2024-10-27 02:30 +02:00"},
      {kBerlin, "30 2 * * *", "2024-10-27 02:30 +02:00", "2024-10-28 02:30 +01:00"},
      {kBerlin, "15 * * * *", "2024-10-27 02:15 +02:00", "2024-10-27 02:15 +01:00"},
      {kBerlin, "0 12 * * *", "2024-03-30 12:00 +01:00", "2024-03-31 12:00 +02:00"},
      // Lord Howe moves its clocks by half an hour.
      {kLordHowe, "45 1 * * *", "2024-04-07 01:00 +11:00", "2024-04-07 01:45 +11:00"},
      {kLordHowe, "45 1 * * *", "2024-04-07 01:45 +11:00", "2024-04-08 01:45 +10:30"},
      {kLordHowe, "15 2 * * *", "2024-10-06 00:00 +10:30", "2024-10-07 02:15 +11:00"},
      // Leap years and month ends.
      {kUtc, "0 0 29 2 *", "2023-03-01 00:00 +00:00", "2024-02-29 00:00 +00:00"},
      {kUtc, "0 0 29 2 *", "2096-03-01 00:00 +00:00", "2104-02-29 00:00 +00:00"},
      {kUtc, "0 12 31 * *", "2024-04-01 00:00 +00:00", "2024-05-31 12:00 +00:00"},
      {kUtc, "0 0 1 1 *", "2024-12-31 23:59 +00:00", "2025-01-01 00:00 +00:00"},
      {kUtc, "0 0 30 2 *", "2024-01-01 00:00 +00:00", "none"},
      // Names in any case, also in ranges; 0 and 7 are Sunday.
      {kUtc, "0 9 * * mOn", "2024-01-01 09:00 +00:00", "2024-01-08 09:00 +00:00"},
      {kUtc, "0 9 * JAN-mar *", "2024-03-31 09:00 +00:00", "2025-01-01 09:00 +00:00"},
      {kUtc, "0 0 * * 7", "2024-01-01 00:00 +00:00", "2024-01-07 00:00 +00:00"},
      {kUtc, "0 0 * * 0", "2024-01-01 00:00 +00:00", "2024-01-07 00:00 +00:00"},
      {kUtc, "0 0 * * 5-7", "2024-01-06 00:00 +00:00", "2024-01-07 00:00 +00:00"},
      {kUtc, "0 0 * * fri-SUN", "2024-01-07 00:00 +00:00", "2024-01-12 00:00 +00:00"},
      // Both day fields restricted: either one fires (Friday the 5th, Saturday the 13th).
      {kUtc, "0 0 13 * 5", "2024-01-01 00:00 +00:00", "2024-01-05 00:00 +00:00"},
      {kUtc, "0 0 13 * 5", "2024-01-12 00:00 +00:00", "2024-01-13 00:00 +00:00"},
      // One of them starting with '*': both must hold (an odd day that is a Monday).
      {kUtc, "0 0 */2 * 1", "2024-01-01 00:00 +00:00", "2024-01-15 00:00 +00:00"},
      {kUtc, "0 0 13 * *", "2024-01-01 00:00 +00:00", "2024-01-13 00:00 +00:00"},
      // Steps, ranges and lists.
      {kUtc, "5/20 * * * *", "2024-01-01 10:00 +00:00", "2024-01-01 10:05 +00:00"},
      {kUtc, "5/20 * * * *", "2024-01-01 10:45 +00:00", "2024-01-01 11:05 +00:00"},
      {kUtc, "10-30/10 * * * *", "2024-01-01 10:30 +00:00", "2024-01-01 11:10 +00:00"},
      {kUtc, "0,30 8,17 * * *", "2024-01-01 08:30 +00:00", "2024-01-01 17:00 +00:00"},
      // Strictly after: a time that is due now is not the next one.
      {kUtc, "* * * * *", "2024-01-01 10:00:00 +00:00", "2024-01-01 10:01 +00:00"},
      {kUtc, "* * * * *", "2024-01-01 09:59:30 +00:00", "2024-01-01 10:00 +00:00"},
  };
  for (const NextCase& c : cases) {
    ZoneScope zone(c.zone);
    CronExpression cron = CronExpression::parse(c.cron);
    std::optional<TimePoint> next = cron.next_after(at(c.after));
    if (std::string(c.expected) == "none") {
      EXPECT_FALSE(next) << c.cron << " after " << c.after << " gave " << describe(next);
    } else {
      EXPECT_EQ(describe(next), describe(at(c.expected)))
          << c.zone << " | " << c.cron << " after " << c.after;
    }
  }
}

TEST(CronExpression, EveryMinuteThroughTheRepeatedHourNeverRunsBackwards) {
  ZoneScope zone(kNewYork);
  CronExpression cron = CronExpression::parse("* * * * *");
  TimePoint t = at("2024-11-03 00:30 -04:00");
  int firings = 0;
  while (t < at("2024-11-03 02:30 -05:00")) {
    std::optional<TimePoint> next = cron.next_after(t);
    ASSERT_TRUE(next);
    ASSERT_EQ(*next - t, std::chrono::minutes(1)) << describe(t);
    t = *next;
    ++firings;
  }
  EXPECT_EQ(firings, 180);  // three real hours, one of them repeated on the clock
}

TEST(CronExpression, InvalidFieldsAreRejectedNamingTheField) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"60 * * * *", "minute"},
      {"-1 * * * *", "minute"},
      {"*/0 * * * *", "minute"},
      {"1-5/x * * * *", "minute"},
      {"5-1 * * * *", "minute"},
      {"1,,2 * * * *", "minute"},
      {"* 24 * * *", "hour"},
      {"* 1.5 * * *", "hour"},
      {"* * 0 * *", "day of month"},
      {"* * 32 * *", "day of month"},
      {"* * * 13 *", "month"},
      {"* * * foo *", "month"},
      {"* * * january *", "month"},
      {"* * * * 8", "day of week"},
      {"* * * * mon-", "day of week"},
      {"* * * * sun-sat-mon", "day of week"},
      {"* * * *", "five fields"},
      {"* * * * * *", "five fields"},
      {"", "five fields"},
  };
  for (const Case& c : cases) {
    try {
      CronExpression::parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const CronError& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

TEST(CronExpression, FieldsAreKeptAsGiven) {
  EXPECT_EQ(CronExpression::parse("  0   9 * *\tMON ").text(), "0 9 * * MON");
}

}  // namespace
}  // namespace pavix
