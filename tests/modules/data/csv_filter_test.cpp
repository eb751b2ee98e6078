/*
 * Tests the CSV filter action on a small sales table whose rows mix numeric, unparsable and
 * missing cells. Each case runs the action through the fixture. It then checks which first-column
 * ids reach the output file, the counts and message in the result, and the logged warnings. The
 * ComparisonRules cases reuse one input and overwrite one output path, so each must run the filter
 * before reading ids back. Later tests cover or-joined conditions, refused settings, a header-only
 * file, and exact round-tripping of quotes, a byte order mark and ragged rows.
 */
#include <gtest/gtest.h>

#include "data_fixture.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

class CsvFilterTest : public DataActionTest {
 protected:
  // Builds the settings from the fixture's input and output paths, with logic defaulting to "and";
  // the or test passes "OR" in capitals and still keeps the rows that match only its first
  // condition.
  ActionResult filter(const Json& conditions, const std::string& logic = "and") {
    return run(&actions::csv_filter, Json{{"input_file", input.string()},
                                          {"output_file", output.string()},
                                          {"conditions", conditions},
                                          {"logic", logic}});
  }
  // The first column of every row written, after the header.
  std::vector<std::string> kept_ids() {
    // Reads whatever the last filter call wrote, so it must follow a successful run; row 6, which
    // holds just an id, still yields its first cell.
    CsvTable table = CsvTable::read(output);
    std::vector<std::string> ids;
    for (std::size_t r = 0; r < table.row_count(); ++r) ids.emplace_back(table.text(r, 0));
    return ids;
  }

  // Row 4's amount does not read as a number, while row 5's does despite the underscore (1000.5,
  // kept by > 1000); row 6 has only an id, so its other cells are missing rather than empty.
  fs::path input = csv("sales.csv",
                       "id,amount,status,name\r\n"
                       "1,1500,completed,Ann Lee\r\n"
                       "2,200,pending,Bob\r\n"
                       "3,1000,completed,Cy\r\n"
                       "4,abc,completed,Dee\r\n"
                       "5,1_000.5,refunded,Eve\r\n"
                       "6\r\n");
  fs::path output = home.path() / "out" / "kept.csv";
};

TEST_F(CsvFilterTest, ComparisonRules) {
  // Contrasts to keep in mind: a condition with no operator acts as equality, and a number under
  // == matches no text cell. The text "1000" under > keeps row 4's abc, but the number 1000 under
  // >= drops it. != keeps row 6's missing status, while not_contains drops row 6's missing name.
  struct Case {
    const char* name;
    Json condition;
    std::vector<std::string> ids;
  } cases[] = {
      // abc does not read as a number, so it compares as text: "abc" > "1000".
      {"ordering reads numbers",
       {{"column", "amount"}, {"operator", ">"}, {"value", "1000"}},
       {"1", "4", "5"}},
      {"a number value works the same",
       {{"column", "amount"}, {"operator", ">="}, {"value", 1000}},
       {"1", "3", "5"}},
      {"equality is text against the value unchanged",
       {{"column", "amount"}, {"operator", "=="}, {"value", 1000}},
       {}},
      {"equality of texts", {{"column", "amount"}, {"value", "1000"}}, {"3"}},
      {"not equal counts the missing cell",
       {{"column", "status"}, {"operator", "!="}, {"value", "completed"}},
       {"2", "5", "6"}},
      // The cell abc does not read as a number: both stay texts, "abc" > "500" by character.
      {"unparsable cell compares as text",
       {{"column", "amount"}, {"operator", ">"}, {"value", "500"}},
       {"1", "3", "4", "5"}},
      {"contains", {{"column", "name"}, {"operator", "contains"}, {"value", "e"}}, {"1", "4", "5"}},
      {"not_contains",
       {{"column", "name"}, {"operator", "not_contains"}, {"value", "e"}},
       {"2", "3"}},
      {"starts_with",
       {{"column", "status"}, {"operator", "starts_with"}, {"value", "comp"}},
       {"1", "3", "4"}},
      {"ends_with",
       {{"column", "name"}, {"operator", "ends_with"}, {"value", "e"}},
       {"1", "4", "5"}},
      {"a number for contains holds nowhere",
       {{"column", "name"}, {"operator", "contains"}, {"value", 1}},
       {}},
      {"unknown operator holds nowhere",
       {{"column", "name"}, {"operator", "~"}, {"value", "x"}},
       {}},
  };
  // Every pass overwrites the same output file, so kept_ids reflects only the current case.
  for (const auto& c : cases) {
    ActionResult result = filter(Json::array({c.condition}));
    ASSERT_TRUE(result.success) << c.name << ": " << result.message;
    EXPECT_EQ(kept_ids(), c.ids) << c.name;
    // The written rows and the reported output_rows are checked separately, so a count that drifts
    // from what was written fails here.
    EXPECT_EQ(result.data["output_rows"], c.ids.size()) << c.name;
  }
  // The log gathers across all cases, so these checks only confirm that some case logged an
  // evaluation error and that the ~ operator was reported by name.
  EXPECT_TRUE(has(log(), "Error evaluating condition: "));
  EXPECT_TRUE(has(log(), "Unknown operator: ~"));
}

TEST_F(CsvFilterTest, OrLogicAndAMissingColumnWarnPerRow) {
  ActionResult result =
      filter(Json::array({{{"column", "status"}, {"operator", "=="}, {"value", "completed"}},
                          {{"column", "region"}, {"operator", "=="}, {"value", "EU"}}}),
             "OR");
  // Region is absent from the header, so under or only the status matches survive: rows 1, 3 and
  // 4.
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(kept_ids(), (std::vector<std::string>{"1", "3", "4"}));
  std::string text = log();
  std::size_t warnings = 0;
  // Counts each occurrence of the warning by resuming the search one past the last hit.
  for (std::size_t at = 0;
       (at = text.find("Column 'region' not found in CSV", at)) != std::string::npos; ++at) {
    ++warnings;
  }
  // There is one warning per data row, six in all. Row 1 already passes the first condition yet
  // region is still checked.
  EXPECT_EQ(warnings, 6u);
}

TEST_F(CsvFilterTest, ResultDataMessagesAndOutputFile) {
  Json conditions = Json::array({{{"column", "amount"}, {"operator", ">"}, {"value", 1000}}});
  ActionResult result = filter(conditions);
  ASSERT_TRUE(result.success);
  // The total of 6 counts row 6 even though it holds only an id. 1000 itself is not > 1000, and
  // row 4's abc is not kept.
  EXPECT_EQ(result.message, "Filtered 2 rows from 6 total");
  // The console line gives the total before the matches, the reverse of the message wording.
  EXPECT_EQ(out, "\n  🔍 Filtering CSV: sales.csv...\n  ✓ Filtered 6 rows → 2 rows match\n\n");
  // The header and CRLF endings are written back, and only rows 1 and 5 pass.
  EXPECT_EQ(read_text(output),
            "id,amount,status,name\r\n1,1500,completed,Ann Lee\r\n5,1_000.5,refunded,Eve\r\n");
  // complete_data adds the kept rows as objects keyed by header name, with every cell left as
  // text.
  Json data = result.complete_data();
  Json expected = {
      {"input_rows", 6},
      {"output_rows", 2},
      {"output_file", output.string()},
      {"conditions", conditions},
      {"data",
       Json::array(
           {{{"id", "1"}, {"amount", "1500"}, {"status", "completed"}, {"name", "Ann Lee"}},
            {{"id", "5"}, {"amount", "1_000.5"}, {"status", "refunded"}, {"name", "Eve"}}})}};
  // Comparing the dumped text is stricter than value equality, because the printed forms must
  // match as well.
  EXPECT_EQ(data.dump(), expected.dump());
}

TEST_F(CsvFilterTest, FailuresAndAHeaderOnlyFile) {
  struct Case {
    Json settings;
    std::string message;
  } cases[] = {
      {{{"input_file", (home.path() / "none.csv").string()},
        {"output_file", output.string()},
        {"conditions", Json::array({{{"column", "id"}}})}},
       "Input file not found: " + (home.path() / "none.csv").string()},
      {{{"input_file", input.string()}, {"output_file", output.string()}},
       "Must specify 'conditions'"},
      {{{"input_file", input.string()}, {"conditions", Json::array({{{"column", "id"}}})}},
       "Failed to filter CSV: no output_file given"},
      {{{"input_file", input.string()},
        {"output_file", input.string()},
        {"conditions", Json::array({{{"column", "id"}}})}},
       "Failed to filter CSV: the output file " + input.string() +
           " is the input file; choose another output_file"},
  };
  for (const auto& c : cases) {
    // run is called directly so each case can omit a key that filter would always supply.
    ActionResult result = run(&actions::csv_filter, c.settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  // The case naming the input as its own output must fail before writing, leaving the input rows
  // intact.
  EXPECT_TRUE(has(read_text(input), "1,1500,completed"));

  fs::path header_only = csv("empty.csv", "id,amount\r\n");
  ActionResult result =
      run(&actions::csv_filter,
          Json{{"input_file", header_only.string()},
               {"output_file", output.string()},
               {"conditions", Json::array({{{"column", "id"}, {"value", "1"}}})}});
  // A header-only input is not an error here: the output gets just the header.
  ASSERT_TRUE(result.success);
  EXPECT_EQ(read_text(output), "id,amount\r\n");
}

TEST_F(CsvFilterTest, KeepsQuotesDuplicateNamesLongRowsAndTheByteOrderMark) {
  // The header starts with a byte order mark and names id twice. Row 1 quotes a field holding a
  // comma, doubled quotes and a newline, and carries two cells beyond the header; row 2 has one
  // cell too few.
  input = csv("messy.csv",
              "\xEF\xBB\xBFid,note,id\r\n"
              "1,\"a, \"\"quoted\"\"\nnote\",x,extra1,extra2\r\n"
              "2,plain\r\n");
  ActionResult result =
      filter(Json::array({{{"column", "note"}, {"operator", "!="}, {"value", ""}}}));
  ASSERT_TRUE(result.success) << result.message;
  // Everything is written back as read except row 2, which is padded with one empty cell to the
  // header's three columns; row 1's extra cells are kept, not cut.
  EXPECT_EQ(read_text(output),
            "\xEF\xBB\xBFid,note,id\r\n"
            "1,\"a, \"\"quoted\"\"\nnote\",x,extra1,extra2\r\n"
            "2,plain,\r\n");
}

}  // namespace
}  // namespace pavix::testing
