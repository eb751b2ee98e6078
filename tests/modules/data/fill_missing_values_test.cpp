/*
 * Tests the fill-missing-values action's strategies one column at a time. It then checks a
 * multi-column run with its counts, messages and data, and finally the warning and failure texts.
 * Cells that are empty or only whitespace count as missing. The rest, including text among
 * numbers, are left as written.
 */
#include <gtest/gtest.h>

#include "data_fixture.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

class FillMissingTest : public DataActionTest {
 protected:
  // Fills column `v` of a file holding the values (one row each) by the strategy and returns
  // its cells.
  std::vector<std::string> filled(const std::vector<std::string>& values,
                                  const std::string& strategy) {
    // The second column keeps each line non-empty, so a blank value still makes a row.
    std::string text = "v,other\n";
    for (const auto& value : values) text += value + ",o\n";
    fs::path input = csv("f.csv", text);
    ActionResult result =
        run(&actions::fill_missing_values,
            Json{{"input_file", input.string()}, {"strategies", {{"v", strategy}}}});
    EXPECT_TRUE(result.success) << result.message;
    // With no output_file the action writes f_filled.csv beside the input.
    CsvTable table = CsvTable::read(home.path() / "f_filled.csv");
    std::vector<std::string> cells;
    for (std::size_t r = 0; r < table.row_count(); ++r) cells.emplace_back(table.text(r, 0));
    return cells;
  }
};

TEST_F(FillMissingTest, Strategies) {
  using V = std::vector<std::string>;
  // The median takes the sorted value at position n / 2, so 1,2,3,4 gives 3.0, not 2.5; the mean
  // of 1, 2 and " 5 " is 8 / 3. Unparsable text makes mean and median fall back to 0, and mode
  // ties go to the first value seen. constant splits at the first colon only. An unknown strategy
  // still succeeds, and its tab cell comes back empty.
  struct Case {
    V values;
    const char* strategy;
    V cells;
  } cases[] = {
      {{"1", "2", "3", "4", ""}, "median", {"1", "2", "3", "4", "3.0"}},
      {{"10", "20", "", "60"}, "mean", {"10", "20", "30.0", "60"}},
      {{"1", "", "2", " 5 "}, "mean", {"1", "2.6666666666666665", "2", " 5 "}},
      {{"1", "x", ""}, "mean", {"1", "x", "0"}},
      {{"1", "x", ""}, "median", {"1", "x", "0"}},
      {{""}, "mean", {"0"}},
      {{"a", "b", "b", "a", ""}, "mode", {"a", "b", "b", "a", "a"}},
      {{"x", "  "}, "constant:N/A", {"x", "N/A"}},
      {{"x", ""}, "constant:a:b", {"x", "a:b"}},
      {{"x", ""}, "constant", {"x", ""}},
      // The nearest present value above or below; none on that side leaves the cell.
      {{"", "x", "\t", " ", "y", ""}, "forward_fill", {"", "x", "x", "x", "y", "y"}},
      {{"", "x", "\t", " ", "y", ""}, "backward_fill", {"x", "x", "y", "y", "y", ""}},
      {{"x", "\t"}, "sparkle", {"x", ""}},
      // NaN sorts after every number: 1, 3, nan.
      {{"3", "nan", "", "1"}, "median", {"3", "nan", "3.0", "1"}},
      {{"1e308", "1e308", ""}, "mean", {"1e308", "1e308", "inf"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filled(c.values, c.strategy), c.cells)
        << c.strategy << " over " << Json(c.values).dump();
    // The console names the strategy without its constant value, so the check cuts at the first
    // colon.
    EXPECT_TRUE(has(out, std::string("  ✓ Filled missing values in 'v' using ") +
                             std::string(c.strategy).substr(0, std::string(c.strategy).find(':'))))
        << out;
  }
}

TEST_F(FillMissingTest, CountsMessagesAndData) {
  // Row 2 is empty in age and city, and row 3 holds only 31.
  fs::path input = csv("s.csv", "age,city,notes\n30,Paris,\n,,x\n31\n");
  ActionResult result =
      run(&actions::fill_missing_values,
          Json{{"input_file", input.string()},
               {"output_file", (home.path() / "out.csv").string()},
               {"strategies",
                {{"age", "mean"}, {"city", "mode"}, {"zip", "mode"}, {"notes", "forward_fill"}}}});
  ASSERT_TRUE(result.success) << result.message;
  // There are four fills: one age (mean 30.5), two cities by mode, and row 3's notes by forward
  // fill. Row 1's empty notes have nothing above them and stay empty.
  EXPECT_EQ(result.message, "Filled 4 missing value(s)");
  EXPECT_EQ(read_text(home.path() / "out.csv"),
            "age,city,notes\r\n30,Paris,\r\n30.5,Paris,x\r\n31,Paris,x\r\n");
  EXPECT_EQ(out,
            "\n  🔧 Missing Value Filler\n  Processing s.csv...\n\n"
            "  ✓ Filled missing values in 'age' using mean\n"
            "  ✓ Filled missing values in 'city' using mode\n"
            "  ⚠️  Column 'zip' not found, skipping\n"
            "  ✓ Filled missing values in 'notes' using forward_fill\n\n"
            "  💾 Saved to " +
                (home.path() / "out.csv").string() + "\n");
  Json data = result.complete_data();
  EXPECT_EQ(data["filled_count"], 4);
  // The returned rows carry the filled values as text, including the padded row 3.
  EXPECT_EQ(data["data"][2], Json::parse(R"({"age":"31","city":"Paris","notes":"x"})"));
}

TEST_F(FillMissingTest, MeanOfTextWarnsAndFailuresAreClear) {
  // The helper's own success check still applies; beyond it, only the warning text is checked.
  filled({"1", "x", ""}, "mean");
  EXPECT_TRUE(has(out, "  ⚠️  Cannot calculate mean for v, using 0\n"));
  fs::path empty = csv("e.csv", "a\n");
  ActionResult result = run(&actions::fill_missing_values,
                            Json{{"input_file", empty.string()}, {"strategies", {{"a", "mean"}}}});
  // A header-only file fails as empty; without strategies the settings message is returned
  // instead.
  EXPECT_EQ(result.message, "File is empty");
  result = run(&actions::fill_missing_values, Json{{"input_file", empty.string()}});
  EXPECT_EQ(result.message, "input_file and strategies are required");
}

}  // namespace
}  // namespace pavix::testing
