/*
 * Tests the spreadsheet reshaping actions, merge, pivot, split, cross reference and sort, by
 * running each on small CSV files written into the fixture's temporary home and comparing the
 * files written and the messages and data returned. Text ordering throughout is by code point, so
 * capitals sort before lowercase letters and accented letters after Z. Failures come in two forms,
 * a result whose message names the problem or an Error thrown from the run, and the tests check
 * both and that no output replaces an input. clean_split_value is tested on its own and through
 * the file names data_split chooses.
 */
#include "actions/spreadsheets/reshape_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actions/spreadsheets/split_names.hpp"
#include "data_fixture.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

using ReshapeTest = DataActionTest;

TEST_F(ReshapeTest, MergeTakesTheUnionOrTheIntersectionSortedByCodePoint) {
  fs::path a = csv("a.csv", "name,Email\r\nAnn,a@x\r\nBob,b@x\r\n");
  fs::path b = csv("b.csv", "name,phone\r\nCy,555\r\nAnn,1\r\n");
  fs::path merged = home.path() / "merged.csv";
  // The columns are the union of both headers sorted so "Email" (capital E) precedes "name" and
  // "phone"; rows follow file order, a's two then b's two, giving 4 rows.
  ActionResult result = run(&actions::csv_merge, Json{{"input_files", {a.string(), b.string()}},
                                                      {"output_file", merged.string()}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Merged 2 files into 4 rows");
  // Cells a file lacks are empty in the CSV and null in the returned data, as the row for Cy shows
  // below.
  EXPECT_EQ(read_text(merged), "Email,name,phone\r\na@x,Ann,\r\nb@x,Bob,\r\n,Cy,555\r\n,Ann,1\r\n");
  EXPECT_EQ(result.data["columns"], Json({"Email", "name", "phone"}));
  EXPECT_TRUE(has(out, "  Final columns (3): Email, name, phone"));
  Json data = complete_data(result.data, result.deferred);
  EXPECT_EQ(data["data"][2], Json({{"Email", nullptr}, {"name", "Cy"}, {"phone", "555"}}));

  // intersection keeps only name, the one column both files share, and still keeps all four rows,
  // the repeated Ann included.
  result = run(&actions::csv_merge, Json{{"input_files", {a.string(), b.string()}},
                                         {"output_file", merged.string()},
                                         {"merge_strategy", "intersection"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_text(merged), "name\r\nAnn\r\nBob\r\nCy\r\nAnn\r\n");
}

TEST_F(ReshapeTest, MergeFailures) {
  fs::path a = csv("a.csv", "x\r\n1\r\n");
  fs::path out = home.path() / "m.csv";
  // A single input is refused before output_file is looked at; the next call has two inputs but no
  // output.
  EXPECT_EQ(run(&actions::csv_merge, Json{{"input_files", {a.string()}}, {"output_file", "m.csv"}})
                .message,
            "At least 2 input_files required");
  EXPECT_EQ(run(&actions::csv_merge, Json{{"input_files", {a.string(), a.string()}}}).message,
            "output_file is required");
  fs::path missing = home.path() / "none.csv";
  // One missing input stops the merge before anything is written, so out does not exist
  // afterwards.
  ActionResult result =
      run(&actions::csv_merge,
          Json{{"input_files", {a.string(), missing.string()}}, {"output_file", out.string()}});
  EXPECT_EQ(result.message, "File does not exist: " + missing.string());
  EXPECT_FALSE(fs::exists(out));
  // The output never replaces an input.
  EXPECT_THROW(run(&actions::csv_merge,
                   Json{{"input_files", {a.string(), a.string()}}, {"output_file", a.string()}}),
               Error);
  EXPECT_EQ(read_text(a), "x\r\n1\r\n");
}

TEST_F(ReshapeTest, PivotWithoutColumnsNumbersTheGroups) {
  // The row with an empty category (",7") forms no group, so only Books and Food appear: Food sums
  // 10 + 2.5 = 12.5 and averages 12.5 / 2 = 6.25.
  fs::path in = csv("sales.csv", "category,amount\nFood,10\nBooks,20\nFood,2.5\n,7\n");
  for (const char* aggregation : {"sum", "avg"}) {
    ActionResult result = run(&actions::pivot_table, Json{{"input_file", in.string()},
                                                          {"rows", "category"},
                                                          {"values", "amount"},
                                                          {"aggregation", aggregation}});
    ASSERT_TRUE(result.success) << result.message;
    // The message repeats the aggregation name as given, avg here, though it computes the same
    // 6.25 that mean gives in the next test.
    EXPECT_EQ(result.message, fmt::format("Created pivot table with {} aggregation", aggregation));
    const std::string expected = std::string(aggregation) == "sum"
                                     ? ",category,amount\n0,Books,20.0\n1,Food,12.5\n"
                                     : ",category,amount\n0,Books,20.0\n1,Food,6.25\n";
    // With no output_file the table goes to <stem>_pivot.csv beside the input; without a columns
    // setting a numbered index column with an empty header comes first.
    EXPECT_EQ(read_text(home.path() / "sales_pivot.csv"), expected) << aggregation;
  }
}

// Expected texts as pandas 1.5 (pivot_table, then to_csv) writes them for the same input.
TEST_F(ReshapeTest, PivotKindsAggregationsAndShapes) {
  // NA and the empty cell in amount are both missing values; code mixes digits with "x", so it is
  // grouped as text.
  fs::path in = csv("mixed.csv",
                    "category,region,amount,n,code\n"
                    "Food,E,10,1,7\n"
                    "Books,W,20,2,x\n"
                    "Food,W,2.5,4,7\n"
                    "Food,E,NA,5,10\n"
                    "Toys,E,,6,9\n");
  // Traced from mixed.csv: summing amount, Toys has only a missing value and gets 0.0, while mean
  // drops Toys; summing n gives Food 1 + 4 + 5 = 10 and a mean of 10 / 3; region E has n 1, 5 and
  // 6, so max 6 and median 5, while W has 2 and 4, median 3; counting amount in E gives 1 because
  // NA and the empty cell are not counted.
  struct Case {
    const char* name;
    Json settings;
    std::string expected;
  } cases[] = {
      {"a group of missing values sums to 0",
       {{"rows", "category"}, {"values", "amount"}},
       ",category,amount\n0,Books,20.0\n1,Food,12.5\n2,Toys,0.0\n"},
      {"a mean of no values leaves the group out",
       {{"rows", "category"}, {"values", "amount"}, {"aggregation", "mean"}},
       ",category,amount\n0,Books,20.0\n1,Food,6.25\n"},
      {"integers sum without a point",
       {{"rows", "category"}, {"values", "n"}},
       ",category,n\n0,Books,2\n1,Food,10\n2,Toys,6\n"},
      {"means of integers keep their point unless all are whole",
       {{"rows", "category"}, {"values", "n"}, {"aggregation", "mean"}},
       ",category,n\n0,Books,2.0\n1,Food,3.3333333333333335\n2,Toys,6.0\n"},
      {"count, min, max and median",
       {{"rows", "region"}, {"values", "amount"}, {"aggregation", "count"}},
       ",region,amount\n0,E,1\n1,W,2\n"},
      {"max of integers",
       {{"rows", "region"}, {"values", "n"}, {"aggregation", "max"}},
       ",region,n\n0,E,6\n1,W,4\n"},
      {"median averages the middle pair",
       {{"rows", "region"}, {"values", "n"}, {"aggregation", "median"}},
       ",region,n\n0,E,5\n1,W,3\n"},
      {"a mixed column groups as text, sorted by code point",
       {{"rows", "code"}, {"values", "n"}},
       ",code,n\n0,10,5\n1,7,5\n2,9,6\n3,x,2\n"},
      {"numeric keys sort by value; a group of missing values counts 0",
       {{"rows", "n"}, {"values", "amount"}, {"aggregation", "count"}},
       ",n,amount\n0,1,1\n1,2,1\n2,4,1\n3,5,0\n4,6,0\n"},
      {"columns: cells no row has hold 0, whole columns print without a point",
       {{"rows", "category"}, {"columns", "region"}, {"values", "amount"}},
       "category,E,W\nBooks,0,20.0\nFood,10,2.5\nToys,0,0.0\n"},
      {"columns with means",
       {{"rows", "category"}, {"columns", "region"}, {"values", "n"}, {"aggregation", "mean"}},
       "category,E,W\nBooks,0,2\nFood,3,4\nToys,6,0\n"},
      {"several column-grouping columns give one header line each",
       {{"rows", Json::array({"category", "n"})},
        {"columns", Json::array({"region", "n"})},
        {"values", "amount"}},
       "region,,E,E,E,W,W\nn,,1,5,6,2,4\ncategory,n,,,,,\nBooks,2,0,0,0,20,0.0\n"
       "Food,1,10,0,0,0,0.0\nFood,4,0,0,0,0,2.5\nFood,5,0,0,0,0,0.0\nToys,6,0,0,0,0,0.0\n"},
  };
  // More traces: code groups as text, so "10" sorts before "7" and "9", and 7 sums n 1 + 4 = 5;
  // with columns set to region, Books has no E row and gets 0, Food gets 10 under E and 2.5 under
  // W, and column E prints 0, 10, 0 without a point because every value in it is whole.
  fs::path out = home.path() / "pivot.csv";
  for (const Case& c : cases) {
    // The loop adds the file paths, so every case reads mixed.csv and rewrites the same output.
    Json action = c.settings;
    action["input_file"] = in.string();
    action["output_file"] = out.string();
    ActionResult result = run(&actions::pivot_table, action);
    // ASSERT ends the test at the first failing case, so a later case never compares a file an
    // earlier run left behind.
    ASSERT_TRUE(result.success) << c.name << ": " << result.message;
    EXPECT_EQ(read_text(out), c.expected) << c.name;
  }
}

TEST_F(ReshapeTest, PivotFailures) {
  fs::path in = csv("t.csv", "k,v\na,x\n");
  // values is absent, so the required-settings message comes back in the result instead of a
  // throw.
  EXPECT_EQ(run(&actions::pivot_table, Json{{"input_file", in.string()}, {"rows", "k"}}).message,
            "input_file, rows, and values are required");
  // rfind at position 0 only tests that the message starts with the prefix; the path after it is
  // not compared.
  EXPECT_EQ(
      run(&actions::pivot_table, Json{{"input_file", "nope.csv"}, {"rows", "k"}, {"values", "v"}})
          .message.rfind("File does not exist: ", 0),
      0u);
  // Text values cannot be summed, an unknown aggregation is refused: the engine's failure.
  EXPECT_THROW(
      run(&actions::pivot_table, Json{{"input_file", in.string()}, {"rows", "k"}, {"values", "v"}}),
      Error);
  EXPECT_THROW(run(&actions::pivot_table, Json{{"input_file", in.string()},
                                               {"rows", "k"},
                                               {"values", "v"},
                                               {"aggregation", "mode"}}),
               Error);
  // Neither refused run created the default output file.
  EXPECT_FALSE(fs::exists(home.path() / "t_pivot.csv"));
}

TEST_F(ReshapeTest, SplitCleansNamesAndKeepsEveryGroup) {
  // Groups in first-seen order: Paris, New York, empty, New York/NJ, "..", New-York, six in all,
  // so files[3] is the New York/NJ group.
  fs::path in = csv("people.csv",
                    "name,city\r\nA,Paris\r\nB,New York\r\nC,\r\nD,Paris\r\nE,New York/NJ\r\n"
                    "F,..\r\nG,New-York\r\n");
  fs::path folder = home.path() / "parts";
  ActionResult result = run(&actions::data_split, Json{{"input_file", in.string()},
                                                       {"split_column", "city"},
                                                       {"output_folder", folder.string()}});
  ASSERT_TRUE(result.success) << result.message;
  // Both Paris rows go to one file in input order, and every file repeats the header.
  EXPECT_EQ(read_text(folder / "Paris.csv"), "name,city\r\nA,Paris\r\nD,Paris\r\n");
  EXPECT_EQ(read_text(folder / "New-York.csv"), "name,city\r\nB,New York\r\n");
  // The empty value cleans to an empty name, leaving just ".csv".
  EXPECT_EQ(read_text(folder / ".csv"), "name,city\r\nC,\r\n");
  EXPECT_EQ(read_text(folder / "New-YorkNJ.csv"), "name,city\r\nE,New York/NJ\r\n");
  // ".." cleans to the same name as the empty value, New-York to the same as New York: later
  // groups take a free name instead of replacing an earlier file.
  EXPECT_EQ(read_text(folder / ".csv_1"), "name,city\r\nF,..\r\n");
  EXPECT_EQ(read_text(folder / "New-York_1.csv"), "name,city\r\nG,New-York\r\n");
  // files_created counts both renamed groups, and the folder holds exactly those six files.
  EXPECT_EQ(result.data["files_created"], 6);
  EXPECT_EQ(result.data["files"][3],
            Json({{"value", "New York/NJ"}, {"filename", "New-YorkNJ.csv"}, {"rows", 1}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);
}

TEST_F(ReshapeTest, SplitNamesStayInsideTheFolder) {
  // The second value is 300 x's, over the 255-byte name limit of common Linux file systems.
  fs::path in = csv("p.csv", "city\r\nParis\r\n" + std::string(300, 'x') + "\r\n");
  // A template that climbs out of the folder is refused before anything is written.
  EXPECT_THROW(run(&actions::data_split, Json{{"input_file", in.string()},
                                              {"split_column", "city"},
                                              {"filename_template", "../{value}.csv"}}),
               Error);
  // Neither the file the template aimed at nor the default <stem>_split folder exists, so the
  // refusal came before any folder was made.
  EXPECT_FALSE(fs::exists(home.path() / "Paris.csv"));
  EXPECT_FALSE(fs::exists(home.path() / "p_split"));
  ActionResult result =
      run(&actions::data_split, Json{{"input_file", in.string()}, {"split_column", "city"}});
  ASSERT_TRUE(result.success) << result.message;
  // files[1] is the long value, cut to 196 characters so that with ".csv" the name is 200 long.
  const std::string long_name = result.data["files"][1]["filename"];
  EXPECT_EQ(long_name, std::string(196, 'x') + ".csv");
  EXPECT_TRUE(fs::exists(home.path() / "p_split" / long_name));
  // A split column missing from the header is reported in the result rather than thrown.
  EXPECT_EQ(run(&actions::data_split, Json{{"input_file", in.string()}, {"split_column", "town"}})
                .message,
            "Column 'town' not found in CSV");
  // A header with no rows is reported as an empty file.
  fs::path empty = csv("e.csv", "city\r\n");
  EXPECT_EQ(
      run(&actions::data_split, Json{{"input_file", empty.string()}, {"split_column", "city"}})
          .message,
      "File is empty");
}

TEST(SplitNames, CleaningRule) {
  // Traced rules: spaces become hyphens and a slash vanishes, runs of spaces and hyphens collapse
  // to one hyphen with outer spaces trimmed, underscores and non-ASCII letters stay, the dots and
  // slash of "../etc" go leaving etc, and ".." cleans to nothing.
  EXPECT_EQ(clean_split_value("New York/NJ"), "New-YorkNJ");
  EXPECT_EQ(clean_split_value("  a -- b  "), "a-b");
  EXPECT_EQ(clean_split_value("Zürich_2 café"), "Zürich_2-café");
  EXPECT_EQ(clean_split_value("../etc"), "etc");
  EXPECT_EQ(clean_split_value(".."), "");
}

TEST_F(ReshapeTest, CrossReferenceKeepsTheLastRowOfAKey) {
  // id 7 appears twice; the later row, "second", is the one matched, and only 8 and 9 are left
  // unmatched in one.csv.
  fs::path f1 = csv("one.csv", "id,name\r\n7,first\r\n8,b\r\n7,second\r\n9,c\r\n");
  fs::path f2 = csv("two.csv", "code,price\r\n7,1.5\r\n10,2\r\n");
  fs::path matched = home.path() / "m.csv";
  fs::path only1 = home.path() / "o1.csv";
  fs::path only2 = home.path() / "o2.csv";
  ActionResult result =
      run(&actions::cross_reference, Json{{"file1", f1.string()},
                                          {"file2", f2.string()},
                                          {"key_column1", "id"},
                                          {"key_column2", "code"},
                                          {"output_matched", matched.string()},
                                          {"output_unmatched_file1", only1.string()},
                                          {"output_unmatched_file2", only2.string()}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Found 1 match(es)");
  // A matched row carries file1's columns, then file2's non-key columns renamed with a file2_
  // prefix; the code column is not repeated.
  EXPECT_EQ(read_text(matched), "id,name,file2_price\r\n7,second,1.5\r\n");
  EXPECT_EQ(read_text(only1), "id,name\r\n8,b\r\n9,c\r\n");
  EXPECT_EQ(read_text(only2), "code,price\r\n10,2\r\n");
  EXPECT_EQ(result.data["output_files"], Json({{"matched", matched.string()},
                                               {"unmatched_file1", only1.string()},
                                               {"unmatched_file2", only2.string()}}));
  EXPECT_TRUE(has(out, "  Matching one.csv ↔️ two.csv"));
  // Only in one.csv counts ids 8 and 9.
  EXPECT_TRUE(has(out, "  Only in one.csv: 2"));

  // Without key_column2 the first key serves both; an output with no rows is not written.
  fs::path f3 = csv("three.csv", "id,x\r\n7,y\r\n8,z\r\n9,w\r\n");
  // only2 is deleted first, so its absence afterwards proves this run did not write it.
  fs::remove(only2);
  result = run(&actions::cross_reference, Json{{"file1", f1.string()},
                                               {"file2", f3.string()},
                                               {"key_column1", "id"},
                                               {"output_unmatched_file2", only2.string()}});
  ASSERT_TRUE(result.success) << result.message;
  // three.csv holds ids 7, 8 and 9, each found in one.csv with the repeated 7 counted once, so 3
  // match and unmatched_file2 has no rows.
  EXPECT_EQ(result.data["matched_count"], 3);
  EXPECT_FALSE(fs::exists(only2));
  // two.csv has no id column, so using key_column1 for it as well throws.
  EXPECT_THROW(run(&actions::cross_reference,
                   Json{{"file1", f1.string()}, {"file2", f2.string()}, {"key_column1", "id"}}),
               Error);
  // Without file2 and key_column1 the run returns the required-settings message.
  EXPECT_EQ(run(&actions::cross_reference, Json{{"file1", f1.string()}}).message,
            "file1, file2, and key_column1 are required");
}

TEST_F(ReshapeTest, SortIsStableByTextInBothDirections) {
  // Keys compare as text: "10" < "100" < "9" because '1' < '9', and É (U+00C9) sorts after Z.
  fs::path in = csv("s.csv", "k,tag\r\n10,a\r\n9,b\r\n100,c\r\n9,d\r\nÉ,e\r\nZ,f\r\n10,g\r\n");
  fs::path out = home.path() / "sorted" / "s.csv";
  ActionResult result =
      run(&actions::sort_spreadsheet,
          Json{{"input_file", in.string()}, {"output_file", out.string()}, {"sort_by", "k"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Sorted 7 rows by k");
  // The two 10 rows and the two 9 rows keep their input order, a before g and b before d, so the
  // sort is stable.
  EXPECT_EQ(read_text(out), "k,tag\r\n10,a\r\n10,g\r\n100,c\r\n9,b\r\n9,d\r\nZ,f\r\nÉ,e\r\n");
  result = run(&actions::sort_spreadsheet, Json{{"input_file", in.string()},
                                                {"output_file", out.string()},
                                                {"sort_by_columns", {"k", "tag"}},
                                                {"descending", true}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Sorted 7 rows by k, tag");
  // With both columns descending, tag breaks the ties in reverse, so 9,d precedes 9,b and 10,g
  // precedes 10,a.
  EXPECT_EQ(read_text(out), "k,tag\r\nÉ,e\r\nZ,f\r\n9,d\r\n9,b\r\n100,c\r\n10,g\r\n10,a\r\n");
  result = run(&actions::sort_spreadsheet, Json{{"input_file", in.string()},
                                                {"output_file", out.string()},
                                                {"sort_by", "k"},
                                                {"descending", true}});
  // Descending on k alone reverses the key order but not the ties: 9,b still precedes 9,d, as in
  // the input.
  EXPECT_EQ(read_text(out), "k,tag\r\nÉ,e\r\nZ,f\r\n9,b\r\n9,d\r\n100,c\r\n10,a\r\n10,g\r\n");
  Json data = complete_data(result.data, result.deferred);
  // The returned data holds the sorted rows, É first.
  EXPECT_EQ(data["data"][0], Json({{"k", "É"}, {"tag", "e"}}));
}

TEST_F(ReshapeTest, SortFailures) {
  fs::path in = csv("s.csv", "k\r\n1\r\n");
  fs::path out = home.path() / "o.csv";
  struct Case {
    Json settings;
    std::string message;
  } cases[] = {
      {{{"input_file", in.string()}}, "input_file and output_file are required"},
      {{{"input_file", in.string()}, {"output_file", out.string()}},
       "Either sort_by or sort_by_columns is required"},
      {{{"input_file", (home.path() / "none.csv").string()},
        {"output_file", out.string()},
        {"sort_by", "k"}},
       "Input file not found: " + (home.path() / "none.csv").string()},
      {{{"input_file", in.string()}, {"output_file", out.string()}, {"sort_by", "x"}},
       "Error sorting spreadsheet: Column not found: x"},
      {{{"input_file", csv("e.csv", "k\r\n").string()},
        {"output_file", out.string()},
        {"sort_by", "k"}},
       "Error sorting spreadsheet: No data to sort"},
  };
  // Every case fails with a result message rather than a throw; an unknown column and an empty
  // file are wrapped in the "Error sorting spreadsheet: " prefix.
  for (const Case& c : cases) {
    EXPECT_EQ(run(&actions::sort_spreadsheet, c.settings).message, c.message);
  }
  ActionResult over =
      run(&actions::sort_spreadsheet,
          Json{{"input_file", in.string()}, {"output_file", in.string()}, {"sort_by", "k"}});
  // Sorting onto the input fails, and the input keeps its bytes.
  EXPECT_FALSE(over.success);
  EXPECT_EQ(read_text(in), "k\r\n1\r\n");
}

}  // namespace
}  // namespace pavix::testing
