/*
 * Checks the Unicode case mappings and the phone and date normalisers as plain functions. It then
 * runs the normalize action on a small CSV and compares the rewritten file, the counts, the
 * returned rows and the console text. When no output_file is given, the action writes beside the
 * input under a derived name. Its failure messages are checked last.
 */
#include <gtest/gtest.h>

#include "actions/spreadsheets/text_case.hpp"
#include "actions/spreadsheets/value_rules.hpp"
#include "data_fixture.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

// The mappings cover characters whose case form changes length or shape: ß upper-cases to SS, the
// fi ligature to FI, and İ lower-cases to i with a combining dot. A Σ at a word's end still
// becomes σ. Title case starts a word after any non-letter, so the letter after an apostrophe,
// digit or hyphen is raised and the rest lowered, and ǆ takes its title form ǅ.
TEST(TextCase, FullUnicodeMappings) {
  struct Case {
    std::string (*mapping)(std::string_view);
    const char* in;
    const char* out;
  } cases[] = {
      {&upper_case, "straße", "STRASSE"},
      {&upper_case, "ﬁne", "FINE"},
      {&lower_case, "İstanbul", "i̇stanbul"},
      {&lower_case, "ΟΔΟΣ", "οδος"},
      {&lower_case, "ÀÉÎ", "àéî"},
      {&title_case, "o'neil", "O'Neil"},
      {&title_case, "3rd street", "3Rd Street"},
      {&title_case, "JOHN mcDONALD-smith", "John Mcdonald-Smith"},
      {&title_case, "ßa", "Ssa"},
      {&title_case, "ǆemal", "ǅemal"},
      {&title_case, "élan vital", "Élan Vital"},
      {&title_case, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mapping(c.in), c.out) << c.in;
}

// Each normaliser yields nullopt when no form applies. Phones need ten digits, or eleven starting
// with 1, and gain +1. An ambiguous date such as 03/04/2024 reads month first, 13/04 can only be
// day first, and 31/02 fails both readings.
TEST(ValueRules, Normalisers) {
  struct Case {
    std::optional<std::string> (*normalizer)(std::string_view);
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {&normalized_phone, "555.123.4567", "+15551234567"},
      {&normalized_phone, "1 555 123 4567", "+15551234567"},
      {&normalized_phone, "(555) 123-4567", "+15551234567"},
      {&normalized_phone, "2 555 123 4567", std::nullopt},
      {&normalized_phone, "123", std::nullopt},
      {&normalized_date, "03/04/2024", "2024-03-04"},  // month first wins
      {&normalized_date, "13/04/2024", "2024-04-13"},
      {&normalized_date, "2024/4/5", "2024-04-05"},
      {&normalized_date, "12-25-2024", "2024-12-25"},
      {&normalized_date, "25-12-2024", "2024-12-25"},
      {&normalized_date, "2024-1-5", "2024-01-05"},
      {&normalized_date, "31/02/2024", std::nullopt},
      {&normalized_date, "yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.normalizer(c.in), c.out) << c.in;
}

TEST_F(DataActionTest, NormalizeRewritesAndCounts) {
  // Rows 2 and 3 lack the note cell. The missing column and the unknown sparkle rule produce no
  // console line, as the exact out check at the end shows.
  fs::path input = csv("c.csv",
                       "name,phone,day,code,note\r\n"
                       "o'neil,555.123.4567,03/04/2024,abc,x\r\n"
                       "Ann,+15551234567,2024-01-01,ABC\r\n"
                       "straße,123,soon,ß\r\n");
  ActionResult result = run(&actions::data_normalize, Json{{"input_file", input.string()},
                                                           {"normalizations",
                                                            {{"name", "titlecase"},
                                                             {"phone", "phone"},
                                                             {"day", "date"},
                                                             {"code", "uppercase"},
                                                             {"note", "lowercase"},
                                                             {"missing", "phone"},
                                                             {"name2", "sparkle"}}}});
  ASSERT_TRUE(result.success) << result.message;
  // o'neil, the phone, the date, abc, and straße's title and ß's upper case: six.
  EXPECT_EQ(result.message, "Normalized 6 value(s)");
  // With no output_file the result goes beside the input: the input's stem followed by
  // _normalized.csv.
  fs::path output = home.path() / "c_normalized.csv";
  // Values no normaliser accepts, the phone 123 and the date soon, stay as written. Cells already
  // in form, such as Ann and ABC, are not counted.
  EXPECT_EQ(read_text(output),
            "name,phone,day,code,note\r\n"
            "O'Neil,+15551234567,2024-03-04,ABC,x\r\n"
            "Ann,+15551234567,2024-01-01,ABC,\r\n"
            "Straße,123,soon,SS,\r\n");
  Json data = result.complete_data();
  EXPECT_EQ(data["total_rows"], 3);
  EXPECT_EQ(data["normalized_count"], 6);
  EXPECT_EQ(data["output_file"], output.string());
  // The absent note comes back as null in the data, though the file writes it as an empty cell.
  EXPECT_EQ(data["data"][1], Json::parse(R"({"name":"Ann","phone":"+15551234567",
      "day":"2024-01-01","code":"ABC","note":null})"));
  EXPECT_EQ(out,
            "\n  🔧 Data Normalizer\n  Processing c.csv...\n\n  ✓ Normalized 6 value(s)\n"
            "  💾 Saved to " +
                output.string() + "\n");
}

// The first case uses the header-only file yet gets the settings message, so missing
// normalizations are reported before emptiness; a header-only file counts as empty.
TEST_F(DataActionTest, NormalizeFailures) {
  fs::path empty = csv("e.csv", "a\n");
  struct Case {
    Json settings;
    std::string message;
  } cases[] = {
      {{{"input_file", empty.string()}}, "input_file and normalizations are required"},
      {{{"input_file", (home.path() / "no.csv").string()}, {"normalizations", {{"a", "phone"}}}},
       "File does not exist: " + (home.path() / "no.csv").string()},
      {{{"input_file", empty.string()}, {"normalizations", {{"a", "phone"}}}}, "File is empty"},
  };
  for (const auto& c : cases) {
    ActionResult result = run(&actions::data_normalize, c.settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
}

}  // namespace
}  // namespace pavix::testing
