/*
 * Tests csv_deduplicate through DataActionTest. Each test writes an input CSV, runs the action,
 * and reads the first column of the output back with kept() to see which rows survived. Keys match
 * when they are equal ignoring case or fuzzily alike at or above a threshold. Similarity behaves
 * like 2 × matching characters ÷ combined length, rounded to two places, and is averaged over the
 * key columns that hold values. Tests cover thresholds, keeping the last row, empty keys, rounding
 * on long texts, and failures.
 */
#include <gtest/gtest.h>

#include "data_fixture.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

// Every output read here has an id or name column first, so the first column is enough to tell
// which rows were kept.
class CsvDeduplicateTest : public DataActionTest {
 protected:
  // The values of the first column of the output, after the header.
  std::vector<std::string> kept(const fs::path& output) {
    CsvTable table = CsvTable::read(output);
    std::vector<std::string> values;
    for (std::size_t r = 0; r < table.row_count(); ++r) values.emplace_back(table.text(r, 0));
    return values;
  }
};

TEST_F(CsvDeduplicateTest, SimilarityThresholds) {
  fs::path input = csv("people.csv",
                       "name,email\n"
                       "John Smith,a@x.com\n"
                       "john smith,b@x.com\n"
                       "Jon Smith,c@x.com\n"
                       "Mary Jones,d@x.com\n");
  struct Case {
    Json threshold;
    std::vector<std::string> names;
  } cases[] = {
      {Json(), {"John Smith", "Mary Jones"}},  // default 0.85: Jon Smith is 0.95 alike
      {0.99, {"John Smith", "Jon Smith", "Mary Jones"}},
      {1.0, {"John Smith", "Jon Smith", "Mary Jones"}},
      {1.5, {"John Smith", "john smith", "Jon Smith", "Mary Jones"}},
      {0.0, {"John Smith"}},
  };
  for (const auto& c : cases) {
    Json settings{{"input_file", input.string()}, {"key_columns", Json::array({"name"})}};
    if (!c.threshold.is_null()) settings["similarity_threshold"] = c.threshold;
    ActionResult result = run(&actions::csv_deduplicate, settings);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(kept(home.path() / "people_deduped.csv"), c.names) << c.threshold;
  }
}

// Ann/ann keep row 3, Bob/bob keep row 5, and Cy keeps row 4. The output stays in file order 3, 4,
// 5, not the order in which groups first appear. An unknown keep value throws SettingError instead
// of returning a failed result.
TEST_F(CsvDeduplicateTest, KeepLastKeepsTheLastRowOfAGroupInFileOrder) {
  fs::path input = csv("k.csv", "id,name\n1,Ann\n2,Bob\n3,ann\n4,Cy\n5,bob\n");
  ActionResult result =
      run(&actions::csv_deduplicate,
          Json{{"input_file", input.string()}, {"key_columns", "name"}, {"keep", "last"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(kept(home.path() / "k_deduped.csv"), (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(result.complete_data()["data"][0], Json::parse(R"({"id":"3","name":"ann"})"));
  EXPECT_THROW(run(&actions::csv_deduplicate,
                   Json{{"input_file", input.string()}, {"key_columns", "name"}, {"keep", "all"}}),
               SettingError);
}

// A key column that is empty in either row is left out of the comparison. Rows 1 and 2 have no
// column to compare, so they never match. For rows 5 and 6, a gives 0.77 and b gives 1.0; their
// mean of 0.885 reaches the 0.85 default, so row 6 goes.
TEST_F(CsvDeduplicateTest, EmptyKeysDoNotCountAndMeansAreOverFilledColumns) {
  fs::path input = csv("k.csv",
                       "id,a,b\n"
                       "1,,\n"
                       "2,,\n"  // no key column counts: not a duplicate
                       "3,x,\n"
                       "4,X,y\n"  // only a counts, equal ignoring case: duplicate of 3
                       "5,straße,q\n"
                       "6,STRASSE,q\n"  // strasse against straße: 10/13 rounds to 0.77; mean 0.885
                       "7,other,\n");
  ActionResult result =
      run(&actions::csv_deduplicate, Json{{"input_file", input.string()},
                                          {"key_columns", Json::array({"a", "b"})},
                                          {"output_file", (home.path() / "k_out.csv").string()}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(kept(home.path() / "k_out.csv"), (std::vector<std::string>{"1", "2", "3", "5", "7"}));
  EXPECT_EQ(result.message, "Removed 2 duplicate(s), kept 5 unique row(s)");
  Json data = result.complete_data();
  EXPECT_EQ(data["original_count"], 7);
  EXPECT_EQ(data["unique_count"], 5);
  EXPECT_EQ(data["duplicates_count"], 2);
  EXPECT_EQ(data["fuzzy_matching"], true);
  EXPECT_EQ(data["data"].size(), 5u);
  EXPECT_EQ(data["data"][2], Json::parse(R"({"id":"3","a":"x","b":""})"));
  EXPECT_EQ(out,
            "\n  🧹 CSV Deduplicator\n  Processing k.csv...\n\n  Original rows: 7\n"
            "  Checking for duplicates in columns: a, b\n\n  ✓ Found 2 duplicate(s)\n"
            "  ✓ Kept 5 unique row(s)\n\n  💾 Saved to " +
                (home.path() / "k_out.csv").string() + "\n");
}

// 120 a's against 120 a's plus b gives 2 × 120 ÷ 241 = 0.996, which rounds to 1.00 and matches at
// threshold 1.0. 'short' and 'SHORT' are equal ignoring case. 'shorts' gives 10 ÷ 11 = 0.91 and is
// kept.
TEST_F(CsvDeduplicateTest, ExactThresholdMatchesTheFuzzyRuleOnLongTexts) {
  // Texts of 100 code points and more: one letter apart still rounds to similarity 1.
  std::string long_text(120, 'a');
  fs::path input = csv("long.csv", "id,v\n1," + long_text + "\n2," + long_text +
                                       "b\n3,short\n"
                                       "4,SHORT\n5,shorts\n");
  ActionResult result = run(
      &actions::csv_deduplicate,
      Json{{"input_file", input.string()}, {"key_columns", "v"}, {"similarity_threshold", 1.0}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(kept(home.path() / "long_deduped.csv"), (std::vector<std::string>{"1", "3", "5"}));
}

// Each of these returns a failed result with its message. Naming the input as the output throws
// Error instead, and the input file keeps its contents.
TEST_F(CsvDeduplicateTest, Failures) {
  fs::path input = csv("f.csv", "name\nA\n");
  fs::path empty = csv("e.csv", "name\n");
  struct Case {
    Json settings;
    std::string message;
  } cases[] = {
      {{{"key_columns", Json::array({"name"})}}, "input_file and key_columns are required"},
      {{{"input_file", input.string()}, {"key_columns", Json::array()}},
       "input_file and key_columns are required"},
      {{{"input_file", (home.path() / "no.csv").string()}, {"key_columns", "name"}},
       "File does not exist: " + (home.path() / "no.csv").string()},
      {{{"input_file", empty.string()}, {"key_columns", "name"}}, "CSV file is empty"},
      {{{"input_file", input.string()}, {"key_columns", Json::array({"name", "email"})}},
       "Column 'email' not found in CSV"},
  };
  for (const auto& c : cases) {
    ActionResult result = run(&actions::csv_deduplicate, c.settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_THROW(run(&actions::csv_deduplicate, Json{{"input_file", input.string()},
                                                   {"key_columns", "name"},
                                                   {"output_file", input.string()}}),
               Error);
  EXPECT_EQ(read_text(input), "name\nA\n");
}

}  // namespace
}  // namespace pavix::testing
