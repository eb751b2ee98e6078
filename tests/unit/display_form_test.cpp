/*
 * Checks two text conversions against fixed tables. float_text writes a double in its shortest
 * round-trip digits, keeps a trailing .0 on whole values, and switches to an exponent only for
 * very large or very small magnitudes. display_form renders a Json value the way the expected
 * strings spell it: True, False and None, with single-quoted strings inside lists and objects.
 */
#include "util/display_form.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "util/json.hpp"

namespace pavix {
namespace {

// The cases sit on both sides of the switch to exponent form: 0.0001 stays fixed while 1.5e-5 gets
// a two-digit exponent, and the 15-digit 123456789012345.0 stays fixed while 1e16 does not.
TEST(FloatText, ShortestRoundTripInTheUsualForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {85.0, "85.0"},
      {0.1, "0.1"},
      {1.5e-5, "1.5e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1.2345e17, "1.2345e+17"},
      {123456789012345.0, "123456789012345.0"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {100.0, "100.0"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  // The streamed text names the failing case, since all cases share one test name.
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// A top-level string is shown bare but quoted inside containers. A string holding a single quote
// and no double quote switches to double quotes, and one holding both keeps single quotes and
// escapes the single one.
TEST(DisplayForm, ValuesAsMessagesShowThem) {
  struct Case {
    Json value;
    const char* shown;
  } cases[] = {
      {"plain text", "plain text"},
      {true, "True"},
      {false, "False"},
      {nullptr, "None"},
      {42, "42"},
      {85.0, "85.0"},
      {Json::array({"a", "b"}), "['a', 'b']"},
      {Json::array({1, 2.5, nullptr, true}), "[1, 2.5, None, True]"},
      {Json{{"k", "v"}, {"n", 1}}, "{'k': 'v', 'n': 1}"},
      {Json::array({"it's"}), "[\"it's\"]"},
      {Json::array({"a'b\"c"}), "['a\\'b\"c']"},
      {Json::array({"line\nbreak"}), "['line\\nbreak']"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_form(c.value), c.shown) << c.value.dump();
}

}  // namespace
}  // namespace pavix
