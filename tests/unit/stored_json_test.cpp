#include "util/stored_json.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pavix
