#include "engine/action_settings.hpp"

#include <gtest/gtest.h>

#include "util/errors.hpp"

namespace pavix {
namespace {

TEST(ActionSettings, TextWithDefaultAndTypeError) {
  Json action = {{"type", "x"}, {"name", "a"}, {"count", 3}, {"nothing", nullptr}};
  ActionSettings s(action);
  EXPECT_EQ(s.get_string("name"), "a");
  EXPECT_EQ(s.get_string("missing", "dflt"), "dflt");
  EXPECT_EQ(s.get_string("nothing", "dflt"), "dflt");
  try {
    s.get_string("count");
    FAIL() << "a number is not text";
  } catch (const SettingError& e) {
    EXPECT_STREQ(e.what(), "setting 'count' must be text, not a whole number");
  }
}

TEST(ActionSettings, AliasRule) {
  struct Case {
    Json action;
    const char* expected;
  } cases[] = {
      {{{"source", "/a"}, {"folder", "/b"}}, "/a"},
      {{{"source", ""}, {"folder", "/b"}}, "/b"},
      {{{"folder", "/b"}}, "/b"},
      {{{"source", ""}, {"folder", ""}}, ""},
      {{{"source", ""}}, "dflt"},
      {Json::object(), "dflt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ActionSettings(c.action).get_string("source", "dflt", {"folder"}), c.expected)
        << c.action.dump();
  }
}

TEST(ActionSettings, NumbersBooleansAndLists) {
  Json action = {{"i", 5},           {"f", 2.0},         {"s", " 7 "}, {"frac", 2.5},
                 {"bad", "x"},       {"yes", "yes"},     {"zero", 0},  {"list", {"a", "b"}},
                 {"csv", "a, b,,c"}, {"mixed", {"a", 1}}};
  ActionSettings s(action);
  EXPECT_EQ(s.get_int("i"), 5);
  EXPECT_EQ(s.get_int("f"), 2);
  EXPECT_THROW(s.get_int("s"), SettingError);
  EXPECT_THROW(s.get_number("s"), SettingError);
  EXPECT_THROW(s.get_number("yes"), SettingError);
  EXPECT_EQ(s.get_int("missing", 9), 9);
  EXPECT_THROW(s.get_int("frac"), SettingError);
  EXPECT_THROW(s.get_int("bad"), SettingError);
  EXPECT_DOUBLE_EQ(s.get_number("frac"), 2.5);
  EXPECT_TRUE(s.get_bool("yes"));
  EXPECT_FALSE(s.get_bool("zero", true));
  EXPECT_TRUE(s.get_bool("missing", true));
  EXPECT_EQ(s.get_string_list("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.get_string_list("csv"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_THROW(s.get_string_list("mixed"), SettingError);
  EXPECT_EQ(s.type(), "unknown");
}

}  // namespace
}  // namespace pavix
