// Report figures: rounding as the printed text rounds, shares of an empty whole, and thousands
// separators that do not change with the locale.
#include "util/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>

#include "util/display_form.hpp"

namespace pavix {
namespace {

TEST(RoundTo, AgreesWithTheFixedTextOfTheSameDecimals) {
  struct Case {
    double value;
    int decimals;
    double rounded;
  } cases[] = {
      {1.4999, 2, 1.5},
      {0.9765625, 2, 0.98},  // 1000 MB in GB
      {1.5, 2, 1.5},
      // 2.675 is stored a little below, 0.125 exactly: ties go to the even digit.
      {2.675, 2, 2.67},
      {0.125, 2, 0.12},
      {0.375, 2, 0.38},
      {62.45, 1, 62.5},  // stored a little above 62.45
      {99.95, 1, 100.0},
      {-1.005, 2, -1.0},
      {0.0, 1, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_to(c.value, c.decimals), c.rounded) << c.value;
  }
}

TEST(RoundTo, AFloatKeepsItsDecimalInData) {
  // Rounded figures reach JSON and messages as floats: 62.0, never 62.
  EXPECT_EQ(float_text(round_to(61.96, 1)), "62.0");
  EXPECT_EQ(float_text(round_to(0.001, 2)), "0.0");
}

TEST(PercentOf, AnEmptyWholeIsZeroNotADivisionByZero) {
  EXPECT_EQ(percent_of(0, 0), 0.0);
  EXPECT_EQ(percent_of(5, 0), 0.0);
  EXPECT_EQ(percent_of(1, 4), 25.0);
  EXPECT_EQ(percent_of(3, 3), 100.0);
}

TEST(GroupedFixed, CommasBetweenGroupsOfThreeIntegerDigits) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0, 2, "0.00"},
      {999.994, 2, "999.99"},
      {999.996, 2, "1,000.00"},  // the carry makes a fourth digit
      {1234567.891, 2, "1,234,567.89"},
      {123456.0, 2, "123,456.00"},
      {12345678.0, 0, "12,345,678"},
      {-1234.5, 1, "-1,234.5"},
      {-12.0, 2, "-12.00"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(grouped_fixed(c.value, c.decimals), c.text) << c.text;
}

// A locale whose numbers use "." between groups and "," before the decimals.
struct DottedGroups : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(GroupedFixed, TheGlobalLocaleChangesNothing) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new DottedGroups));
  const std::string grouped = grouped_fixed(1234567.891, 2);
  const double rounded = round_to(2.5, 1);
  std::locale::global(previous);
  EXPECT_EQ(grouped, "1,234,567.89");
  EXPECT_EQ(rounded, 2.5);
}

TEST(ParseNumber, ReadsWhatADecimalReaderReads) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1500", 1500},  {"  -2.5\t", -2.5}, {"+3", 3},
      {"1e3", 1000},   {"1.5E-2", 0.015},  {".5", 0.5},
      {"5.", 5},       {"1_000", 1000},    {"1_000.000_1", 1000.0001},
      {"1e1_0", 1e10}, {"inf", inf},       {"-Infinity", -inf},
      {"INF", inf},    {"1e999", inf},     {"1e-999", 0},
      {"007", 7},      {"-0", -0.0},
  };
  for (const auto& c : cases) {
    auto value = parse_number(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
  auto nan = parse_number(" NaN ");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseNumber, RefusesEverythingElse) {
  for (const char* text : {"",     "  ",     "abc",     "1,000", "$5", "5%",    "1e",   "e5",
                           ".",    "-",      "+-1",     "1__0",  "_1", "1_",    "1_.5", "1._5",
                           "0x10", "nan(1)", "infinit", "1 2",   "١٢", "1.2.3", "--1"}) {
    EXPECT_FALSE(parse_number(text)) << text;
  }
}

}  // namespace
}  // namespace pavix
