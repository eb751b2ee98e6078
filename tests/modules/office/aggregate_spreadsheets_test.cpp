// aggregate_spreadsheets on folders of workbooks made by openpyxl and by hand; the master is read
// back with openpyxl.
#include <gtest/gtest.h>

#include "actions/spreadsheets/workbook_actions.hpp"
#include "formats/xlsx_stream_writer.hpp"
#include "support/action_test.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/errors.hpp"
#include "workbook_files.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

// Every sheet's rows with each value and openpyxl's data type ("s", "n", "b", "d").
const char* kReadMaster = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({"sheets": wb.sheetnames,
                  "rows": [[[c.value, c.data_type] for c in r] for r in wb.active.iter_rows()]},
                 default=str))
)PY";

class AggregateTest : public ActionTest {
 protected:
  // Adds the test folder as input_folder and, unless the caller names another, the master under
  // Reports as output_file, so each test passes only the settings it varies.
  ActionResult aggregate(Json extra = Json::object()) {
    extra["input_folder"] = folder.string();
    if (!extra.contains("output_file")) extra["output_file"] = master.string();
    return run(&actions::aggregate_spreadsheets, extra);
  }
  // Reads the master back with openpyxl through kReadMaster. The result holds the sheet names and
  // the active sheet's rows as [value, type] pairs.
  Json read_master() { return run_python(kReadMaster, {master.string()}); }

  fs::path folder = h / "Timesheets";
  fs::path master = h / "Reports" / "all.xlsx";
};

TEST_F(AggregateTest, StacksRowsByPositionUnderTheFirstHeader) {
  make_openpyxl_book(folder / "a.xlsx", R"PY(
ws = wb.active
ws.append(['Name', 'Amount', 'When'])
ws.append(['Ann', 10, datetime.datetime(2024, 3, 1, 9, 30)])
ws.append([None, None, None])
ws.append(['00123', '=1+1', None])
ws['B4'].data_type = 's'
ws.append(['Short'])
)PY");
  make_openpyxl_book(folder / "b.xlsx", R"PY(
ws = wb.active
ws.append(['Amount', 'Name'])
ws.append([2.5, 'Bob'])
ws['E3'] = True
)PY");
  // An empty script leaves a workbook with a blank active sheet. The run reports it as "Empty
  // sheet" and counts it neither as processed nor as failed.
  make_openpyxl_book(folder / "c.xlsx", "");
  // A lock file of an open workbook, and files the pattern does not take.
  write_text(folder / "~$a.xlsx", "lock");
  write_text(folder / "notes.txt", "x");
  // Computed values of formulas come from the values the file stores.
  make_raw_book(folder / "d.xlsx",
                "<row r=\"1\"><c t=\"inlineStr\"><is><t>H</t></is></c></row><row r=\"2\"><c><f>"
                "SUM(1,2)</f><v>3</v></c><c t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c></row>");

  // Five files match the pattern and are taken in name order: a, b, c, d, then ~$a, since '~'
  // sorts after letters. The lock file holds plain text and fails, and c is empty, so a, b and d
  // are processed. Their rows add up to 6: 3 from a (its all-empty row is not kept), 2 from b and
  // 1 from d. The single failure makes success false.
  ActionResult result = aggregate();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Aggregated 3 spreadsheets (6 total rows), 1 failed");
  EXPECT_TRUE(has(out, "  Aggregating 5 Excel files...\n  Output: " + master.string() + "\n\n"));
  EXPECT_TRUE(has(out, "  [3/5] Processing c.xlsx...\n       ℹ Empty sheet\n")) << out;
  EXPECT_TRUE(has(out, "  [5/5] Processing ~$a.xlsx...\n       ✗ Error: ")) << out;
  EXPECT_TRUE(
      has(out, "  ✓ Total rows: 6\n  ✓ Saved to: all.xlsx\n  ✗ Failed to process 1 files\n"))
      << out;

  Json book = read_master();
  // Only the first file's header row is written. b's "Amount", "Name" and d's "H" are dropped, and
  // their values are stacked by column position, so b's 2.5 lands under Name.
  EXPECT_EQ(book["sheets"], Json::array({"Aggregated Data"}));
  // Rows longer than the header keep their extra cells, the file name after them; openpyxl
  // reads every row as wide as the widest.
  const Json expected = Json::parse(R"([
    [["Name","s"],["Amount","s"],["When","s"],["Source File","s"],[null,"n"],[null,"n"]],
    [["Ann","s"],[10,"n"],["2024-03-01 09:30:00","d"],["a.xlsx","s"],[null,"n"],[null,"n"]],
    [["00123","s"],["=1+1","s"],[null,"n"],["a.xlsx","s"],[null,"n"],[null,"n"]],
    [["Short","s"],[null,"n"],[null,"n"],["a.xlsx","s"],[null,"n"],[null,"n"]],
    [[2.5,"n"],["Bob","s"],[null,"n"],[null,"n"],[null,"n"],["b.xlsx","s"]],
    [[null,"n"],[null,"n"],[null,"n"],[null,"n"],[true,"b"],["b.xlsx","s"]],
    [[3,"n"],["ab","s"],[null,"n"],["d.xlsx","s"],[null,"n"],[null,"n"]]])");
  // Each file's rows are padded to that file's own width before its name. a is 3 wide, so its name
  // lands in D. b's E3 makes b 5 wide and puts its name in F on both of its rows. '00123' and the
  // text '=1+1' stay strings, the date keeps type "d", and d.xlsx gives its stored formula results
  // 3 and "ab".
  EXPECT_EQ(book["rows"], expected);

  Json data = result.complete_data();
  EXPECT_EQ(data["files_processed"], 3);
  EXPECT_EQ(data["total_rows"], 6);
  EXPECT_EQ(data["failed"], 1);
  // The failed entry is the full path of the lock file. Each files entry carries both the full
  // path and the bare name.
  EXPECT_EQ(data["failed_files"], Json::array({(folder / "~$a.xlsx").string()}));
  EXPECT_EQ(
      data["files"][1],
      Json({{"file", (folder / "b.xlsx").string()}, {"file_name", "b.xlsx"}, {"rows_added", 2}}));
  // Records in data are keyed by these headers. Index 0 is a's first data row and index 3 is b's
  // first, whose 2.5 sits under Name by position. Index 4 still gets its Source File key, although
  // that name sits in column F of the sheet.
  EXPECT_EQ(data["headers"], Json::array({"Name", "Amount", "When", "Source File"}));
  ASSERT_EQ(data["data"].size(), 6u);
  EXPECT_EQ(data["data"][0], Json::parse(R"({"Name": "Ann", "Amount": 10,
      "When": "2024-03-01 09:30:00", "Source File": "a.xlsx"})"));
  EXPECT_EQ(data["data"][3]["Name"], 2.5);
  EXPECT_EQ(data["data"][4]["Source File"], "b.xlsx");
}

TEST_F(AggregateTest, SheetChoiceAndNoFileColumn) {
  make_openpyxl_book(folder / "a.xlsx", R"PY(
wb.active.append(['Active'])
ws = wb.create_sheet('Hours')
ws.append(['H'])
ws.append([8])
)PY");
  make_openpyxl_book(folder / "b.xlsx", "wb.active.append(['X'])\nwb.active.append([1])");
  // a.xlsx has a Hours sheet, but b.xlsx has none, so b's active sheet is read and its header "X"
  // gives way to a's "H". With include_filename false no Source File column is added, so every row
  // is one cell wide.
  ActionResult result = aggregate(
      Json{{"sheet_name", "Hours"}, {"include_filename", false}, {"file_pattern", "*.xlsx"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Aggregated 2 spreadsheets (2 total rows)");
  EXPECT_EQ(read_master()["rows"], Json::parse(R"([[["H","s"]],[[8,"n"]],[[1,"n"]]])"));
}

TEST_F(AggregateTest, RefusalsAndFailures) {
  fs::path missing = h / "none";
  EXPECT_EQ(run(&actions::aggregate_spreadsheets, Json{{"input_folder", missing.string()}}).message,
            "Input folder does not exist: " + missing.string());
  fs::create_directories(folder);
  // With no files to take, the run stops before writing, and no master exists afterwards.
  EXPECT_EQ(aggregate(Json{{"file_pattern", "*.xlsm"}}).message,
            "No Excel files found matching pattern: *.xlsm");
  EXPECT_FALSE(fs::exists(master));

  // A master from an earlier run that the pattern takes is not read into itself.
  make_openpyxl_book(folder / "a.xlsx", "wb.active.append(['A'])\nwb.active.append([1])");
  // The first run sees only a.xlsx. The second also finds master.xlsx under the default pattern
  // and refuses, leaving the master byte for byte as it was.
  fs::path inside = folder / "master.xlsx";
  ASSERT_TRUE(aggregate(Json{{"output_file", inside.string()}}).success);
  std::string before = read_text(inside);
  ActionResult again = aggregate(Json{{"output_file", inside.string()}});
  EXPECT_TRUE(again.message.starts_with("Failed to aggregate spreadsheets: the output file " +
                                        inside.string() + " is one of the workbooks"))
      << again.message;
  EXPECT_EQ(read_text(inside), before);

  // An unknown combine_mode raises SettingError out of the run instead of coming back as a failed
  // result.
  EXPECT_THROW(aggregate(Json{{"combine_mode", "zip"}}), SettingError);
}

TEST(XlsxStreamWriter, TheRowLimitFailsBeforeAnythingIsWritten) {
  TempHome home;
  const fs::path dir = home.path() / "out";
  fs::create_directories(dir);
  fs::path target = dir / "limit.xlsx";
  {
    // With a limit of 3 rows, the fourth append throws Error and rows() stays 3.
    XlsxStreamWriter writer(target, "Rows", 3);
    for (int i = 0; i < 3; ++i) writer.append_texts(std::vector<std::string>{"=1+1", "12"});
    try {
      writer.append_texts(std::vector<std::string>{"x"});
      ADD_FAILURE() << "a fourth row was taken";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "the rows don't fit in one sheet, which holds at most 3 rows");
    }
    EXPECT_EQ(writer.rows(), 3u);
  }
  // Never committed: nothing is left behind.
  EXPECT_TRUE(fs::is_empty(dir));

  // After commit the file exists. append_texts stores each value as text, so "=1+1" and "12" read
  // back as strings, not as a formula and a number.
  XlsxStreamWriter writer(target, "Rows", 3);
  writer.append_texts(std::vector<std::string>{"=1+1", "12"});
  writer.commit();
  Json rows = run_python(kReadMaster, {target.string()})["rows"];
  EXPECT_EQ(rows, Json::parse(R"([[["=1+1","s"],["12","s"]]])"));
}

}  // namespace
}  // namespace pavix::testing
