#include "util/stored_json.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

TEST(StoredJson, FormMatchesTheStoredFiles) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({85.0, true, nullptr, "é😀"});
  value["empty"] = Json::object();
  value["list"] = Json::array();
  EXPECT_EQ(to_stored_json(value),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [\n"
            "    85.0,\n"
            "    true,\n"
            "    null,\n"
            "    \"\\u00e9\\ud83d\\ude00\"\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"list\": []\n"
            "}");
}

TEST(StoredJson, InvalidUtf8IsReplacedNotFatal) {
  Json value = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(to_stored_json(value), "\"a\\ufffdb\"");
}

TEST(StoredJson, ParseErrorsAreClear) {
  EXPECT_THROW(parse_json_text("{\"a\": }"), Error);
  // The message says where parsing failed but never quotes the text, which may be a secret.
  try {
    parse_json_text("{\"token\": \"xoxb-secret-value");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).find("xoxb"), std::string::npos) << e.what();
  }
  EXPECT_EQ(parse_json_text("{\"b\": 1, \"a\": 2}").begin().key(), "b");
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StoredJson, NestingBeyondTheLimitIsRefusedWithAClearMessage) {
  EXPECT_NO_THROW(parse_json_text(nested(kMaxJsonDepth)));
  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
    try {
      parse_json_text(nested(depth));
      FAIL() << depth;
    } catch (const Error& e) {
      EXPECT_TRUE(testing::has(e.what(), "JSON nested deeper than the 256 levels allowed"))
          << e.what();
    }
    EXPECT_FALSE(try_parse_json_text(nested(depth)).has_value());
  }
  // Brackets inside strings (escaped quotes and backslashes included) are text, not nesting.
  std::string text = R"({"a": "\\", "b": "\")" + std::string(1000, '[') + R"(", "c": [[1]]})";
  EXPECT_EQ(parse_json_text(text)["c"], Json::parse("[[1]]"));
  EXPECT_EQ(try_parse_json_text("[1]"), Json::array({1}));
  EXPECT_FALSE(try_parse_json_text("{oops").has_value());
}

TEST(StoredJson, FileLargerThanTheLimitIsRefusedBeforeItIsRead) {
  testing::TempHome home;
  const auto file = home.path() / "huge.json";
  testing::write_text(file, "");
  // Sparse: the size is there without the disk space.
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kMaxJsonBytes + 1)), 0);
  try {
    read_json_file(file);
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(testing::has(e.what(), "larger than the 64 MB allowed")) << e.what();
  }
}

}  // namespace
}  // namespace pavix
