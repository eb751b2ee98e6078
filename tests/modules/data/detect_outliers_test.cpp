/*
 * Tests the outlier action's bounds for each method, the flagged CSV it writes, and its failures.
 * A helper writes the values under a single header v and checks that column unless told otherwise.
 * Bounds and counts are read from outlier_stats. The flagged file gains a column for each
 * requested column present in the header, and no file is written when nothing is flagged.
 */
#include <gtest/gtest.h>

#include "data_fixture.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

class OutliersTest : public DataActionTest {
 protected:
  // Every call rewrites o.csv, so the cases never see each other's values.
  ActionResult detect(const std::string& values, Json settings) {
    fs::path input = csv("o.csv", "v\n" + values);
    settings["input_file"] = input.string();
    if (!settings.contains("columns")) settings["columns"] = Json::array({"v"});
    return run(&actions::detect_outliers, settings);
  }
};

TEST_F(OutliersTest, BoundsByMethod) {
  // For IQR with the default 1.5 on 1,2,3,4,100, q1 = 2 and q3 = 4, so the bounds are 2 - 3 = -1
  // and 4 + 3 = 7. The z-score case has mean 5 and deviation 2, giving bounds 3 and 7 with 2 and 9
  // outside. Text and blank cells are skipped. With NaN, six values put q3 at 18 / 4 = 4, giving
  // IQR 98 and bounds 2 - 147 and 100 + 147, and NaN itself is not flagged.
  struct Case {
    const char* values;
    Json settings;
    double lower;
    double upper;
    int outliers;
  } cases[] = {
      // q1 at position 5 / 4 = 1, q3 at 15 / 4 = 3: 2 and 4.
      {"1\n2\n3\n4\n100\n", Json::object(), -1, 7, 1},
      {"100\n4\n3\n2\n1\n", {{"method", "iqr"}, {"threshold", 0}}, 2, 4, 2},
      {"2\n4\n4\n4\n5\n5\n7\n9\n", {{"method", "zscore"}, {"threshold", 1}}, 3, 7, 2},
      // Positions 10 * 10 / 100 = 1 and 10 * 0.9 = 9.
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", {{"method", "percentile"}, {"threshold", 10}}, 2, 10, 1},
      {"1\n2\n3\n4\n100\n", {{"method", "median"}}, -1, 7, 1},
      {"1\nx\n\n2\n3\n4\n100\n", Json::object(), -1, 7, 1},
      // NaN sorts last: q1 = 2, q3 = 100.
      {"1\n2\nnan\n3\n4\n100\n", Json::object(), -145, 247, 0},
  };
  for (const auto& c : cases) {
    ActionResult result = detect(c.values, c.settings);
    ASSERT_TRUE(result.success) << result.message;
    const Json& stats = result.data["outlier_stats"]["v"];
    EXPECT_DOUBLE_EQ(stats["lower_bound"].get<double>(), c.lower) << c.values << c.settings;
    EXPECT_DOUBLE_EQ(stats["upper_bound"].get<double>(), c.upper) << c.values << c.settings;
    EXPECT_EQ(stats["outliers"], c.outliers) << c.values << c.settings;
    // median is not a method: the action warns and falls back to IQR, hence the bounds equal the
    // first case's.
    if (c.settings.value("method", "") == "median") {
      EXPECT_TRUE(has(out, "  Method: median\n\n  ⚠️  Unknown method 'median', using IQR\n"));
    }
  }
}

TEST_F(OutliersTest, FlaggedTableMessagesAndData) {
  fs::path input = csv("t.csv",
                       "id,amount,qty,note\n"
                       "1,10,5,a\n"
                       "2,11,x,b,extra\n"
                       "3,12,5\n"
                       "4,13,6,d\n"
                       "5,1000,5,e\n");
  fs::path output = home.path() / "flagged.csv";
  ActionResult result = run(&actions::detect_outliers,
                            Json{{"input_file", input.string()},
                                 {"columns", Json::array({"amount", "missing", "note", "qty"})},
                                 {"output_file", output.string()}});
  // Flag columns follow the header in request order, leaving out missing. note's flag column stays
  // empty, row 2's unreadable qty gets N/A, and its extra cell moves after the flags.
  ASSERT_TRUE(result.success) << result.message;
  // The column count is the four requested, including missing, which is skipped with a warning.
  EXPECT_EQ(result.message, "Detected 1 outlier(s) across 4 column(s)");
  // amount: q1 11, q3 13, bounds 8 and 16; qty: 5, 6, bounds 3.5 and 7.5; note has no number.
  EXPECT_EQ(read_text(output),
            "id,amount,qty,note,amount_outlier,note_outlier,qty_outlier\r\n"
            "1,10,5,a,FALSE,,FALSE\r\n"
            "2,11,x,b,FALSE,,N/A,extra\r\n"
            "3,12,5,,FALSE,,FALSE\r\n"
            "4,13,6,d,FALSE,,FALSE\r\n"
            "5,1000,5,e,TRUE,,FALSE\r\n");
  // note and missing get no stats entry, so only amount and qty appear.
  Json expected = {{"total_outliers", 1},
                   {"outlier_stats",
                    {{"amount", {{"outliers", 1}, {"lower_bound", 8.0}, {"upper_bound", 16.0}}},
                     {"qty", {{"outliers", 0}, {"lower_bound", 3.5}, {"upper_bound", 7.5}}}}},
                   {"output_file", output.string()}};
  EXPECT_EQ(result.data.dump(), expected.dump());
  // note prints nothing, since it has no numbers to bound.
  EXPECT_EQ(out,
            "\n  🔍 Outlier Detector\n  Method: iqr\n\n"
            "  amount:\n    Outliers: 1\n    Bounds: [8.00, 16.00]\n"
            "  ⚠️  Column 'missing' not found, skipping\n"
            "  qty:\n    Outliers: 0\n    Bounds: [3.50, 7.50]\n"
            "\n  💾 Saved flagged data to " +
                output.string() + "\n");
}

TEST_F(OutliersTest, NoOutlierWritesNothingAndBadPositionsFailClearly) {
  fs::path output = home.path() / "none.csv";
  // 1, 2 and 3 hold no outliers, so the output file is not created and output_file is null.
  ActionResult result = detect("1\n2\n3\n", {{"output_file", output.string()}});
  ASSERT_TRUE(result.success);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_TRUE(result.data["output_file"].is_null());

  // Thresholds of 0, 100 and beyond throw an Error instead of returning a failed result, which is
  // why the call is wrapped in try/catch.
  for (double threshold : {0.0, 100.0, -5.0, 250.0}) {
    try {
      detect("1\n2\n3\n", {{"method", "percentile"}, {"threshold", threshold}});
      ADD_FAILURE() << "no failure for threshold " << threshold;
    } catch (const Error& e) {
      EXPECT_TRUE(has(e.what(), "a percentile threshold must lie between 0 and 100")) << e.what();
    }
  }
  fs::path empty = csv("e.csv", "v\n");
  // With columns present, even as a plain string, the header-only file is reported as empty;
  // without columns the settings message is returned.
  result = run(&actions::detect_outliers, Json{{"input_file", empty.string()}, {"columns", "v"}});
  EXPECT_EQ(result.message, "File is empty");
  result = run(&actions::detect_outliers, Json{{"input_file", empty.string()}});
  EXPECT_EQ(result.message, "input_file and columns are required");
}

}  // namespace
}  // namespace pavix::testing
