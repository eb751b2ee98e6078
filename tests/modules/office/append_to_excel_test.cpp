// append_to_excel end to end on real workbooks, checked with openpyxl and by comparing the
// package entries the action must leave alone.
#include "actions/spreadsheets/append_to_excel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/action_registry.hpp"
#include "formats/xlsx_sheet.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

using testing::has;

// Runs a Python snippet with Debian's interpreter (openpyxl) and parses the JSON it prints.
Json python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  // A nonzero exit throws with the interpreter's stderr. Empty stdout gives a null Json, for
  // snippets that only write a file.
  ProcessResult run = run_process(argv);
  if (run.exit_code != 0) throw std::runtime_error("python failed: " + run.err);
  return run.out.empty() ? Json() : Json::parse(run.out);
}

// Every sheet's rows (values and openpyxl's data types), the sheet order and the active sheet.
const char* kReadWorkbook = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "active": wb.active.title, "rows": {}, "types": {}, "widths": {}}
for ws in wb:
    out["rows"][ws.title] = [list(r) for r in ws.iter_rows(values_only=True)]
    out["types"][ws.title] = [[c.data_type for c in r] for r in ws.iter_rows()]
    out["widths"][ws.title] = {k: v.width for k, v in ws.column_dimensions.items()}
print(json.dumps(out, default=str))
)PY";

// Name, SHA-256 of the content, and compressed size and method of every package entry, in
// order: an entry copied as it was keeps its compressed bytes too.
const char* kEntries = R"PY(
import json, sys, zipfile, hashlib
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, hashlib.sha256(z.read(i)).hexdigest(), i.compress_size,
                       i.compress_type] for i in z.infolist()]))
)PY";

// Builds one receipt-totals record as the action's data takes it; the path joins a fixed folder
// and the file name.
Json totals_record(const std::string& file, double total, const std::string& at) {
  return Json{{"file", file},
              {"path", "/home/u/Receipts/" + file},
              {"total", total},
              {"currency", "$"},
              {"extracted_at", at}};
}

class AppendToExcelTest : public ::testing::Test {
 protected:
  // The logger is reopened around each test. The action is registered under its type name, so
  // run() reaches it through registry.execute like a configured step.
  AppendToExcelTest() {
    logger().reopen_for_testing();
    registry.register_action("append_to_excel", &actions::append_to_excel);
  }
  ~AppendToExcelTest() override { logger().reopen_for_testing(); }

  // Every run goes through the registry with type append_to_excel and, unless the test names a
  // file, the workbook under Documents. A fresh context is made per call, while state is shared by
  // all runs in one test.
  ActionResult run(Json settings) {
    settings["type"] = "append_to_excel";
    if (!settings.contains("file")) settings["file"] = book.string();
    ActionContext context;
    return registry.execute(settings, context, state);
  }
  Json read(const fs::path& path) { return python(kReadWorkbook, {path.string()}); }
  // The workbook at `book` made by a Python snippet that saves to sys.argv[1].
  void make_book(const std::string& script) {
    fs::create_directories(book.parent_path());
    python(script, {book.string()});
  }
  // Reads the whole log file under the temporary home; tests look for lines in it with has().
  std::string log() { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  testing::TempHome home;
  fs::path book = home.path() / "Documents" / "Expenses.xlsx";
  ActionRegistry registry;
  StateManager state{"sheets"};
  // The extracted_at texts are kept verbatim in cells; the first, with its .5 fraction, is 21
  // characters long.
  Json two_records = Json::array({totals_record("a.pdf", 12.5, "2025-01-15T10:00:00.5"),
                                  totals_record("b.pdf", 3.0, "2025-01-15T10:00:01")});
};

TEST_F(AppendToExcelTest, NewWorkbookWithColumns) {
  // Column names pick record values: Date takes extracted_at and Amount takes total. Description
  // matches no key and gets an empty text.
  ActionResult result =
      run(Json{{"columns", {"Date", "Description", "Amount"}}, {"data", two_records}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Added 2 rows to Expenses.xlsx");
  EXPECT_EQ(
      result.data,
      (Json{{"file", book.string()}, {"sheet", "Active"}, {"rows_skipped", 0}, {"rows_added", 2}}));
  Json wb = read(book);
  EXPECT_EQ(wb["sheets"], Json::array({"Sheet"}));
  EXPECT_EQ(wb["rows"]["Sheet"], Json::parse(R"([["Date", "Description", "Amount"],
      ["2025-01-15T10:00:00.5", "", 12.5], ["2025-01-15T10:00:01", "", 3.0]])"));
  EXPECT_EQ(wb["types"]["Sheet"][1], Json::parse(R"(["s", "s", "n"])"));
  // Longest text plus two; the empty Description column counts only its header.
  EXPECT_EQ(wb["widths"]["Sheet"], Json::parse(R"({"A": 23.0, "B": 13.0, "C": 8.0})"));
  EXPECT_TRUE(has(log(), " - INFO - Added column headers: ['Date', 'Description', 'Amount']\n"));
  EXPECT_TRUE(has(log(), " - INFO - Saved workbook with 2 new rows\n"));
}

TEST_F(AppendToExcelTest, WithoutColumnsRowOneStaysEmptyAndSecondRunAppendsBelow) {
  // Without columns no header is written. Row 1 is left empty, and openpyxl reads it as five empty
  // cells because the sheet is five columns wide. Each record's five values follow in the order
  // the record lists them.
  ASSERT_TRUE(run(Json{{"data", two_records}}).success);
  Json rows = read(book)["rows"]["Sheet"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Json::parse("[null, null, null, null, null]"));
  EXPECT_EQ(rows[1], Json::parse(R"(["a.pdf", "/home/u/Receipts/a.pdf", 12.5, "$",
                                     "2025-01-15T10:00:00.5"])"));

  // Columns given later are no header for a sheet that holds data.
  ActionResult second =
      run(Json{{"columns", {"Amount"}}, {"data", Json::array({totals_record("c.pdf", 7, "x")})}});
  // The existing empty row 1 does not get a header, but the columns still pick values. Amount maps
  // to total, so c.pdf's 7 lands in column A of row 4.
  EXPECT_EQ(second.message, "Added 1 rows to Expenses.xlsx");
  rows = read(book)["rows"]["Sheet"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], Json::parse("[null, null, null, null, null]"));
  EXPECT_EQ(rows[3][0], 7.0);
}

TEST_F(AppendToExcelTest, RowsOfListsAndSingleValuesKeepTheirKinds) {
  // A list is written as one row, cell by cell, and a bare value such as 42 or "plain" becomes a
  // one-cell row. The null leaves an empty cell, and " lead" keeps its space.
  ActionResult result =
      run(Json{{"data", Json::array({Json::array({"=1+1", true, false, nullptr, -5, 2.5, " lead"}),
                                     42, "plain"})}});
  ASSERT_TRUE(result.success) << result.message;
  Json wb = read(book);
  EXPECT_EQ(wb["rows"]["Sheet"][1],
            Json::parse(R"(["=1+1", true, false, null, -5, 2.5, " lead"])"));
  EXPECT_EQ(wb["rows"]["Sheet"][2][0], 42);
  EXPECT_EQ(wb["rows"]["Sheet"][3][0], "plain");
  // A text that looks like a formula stays a text.
  EXPECT_EQ(wb["types"]["Sheet"][1][0], "s");
  // true reads back as a boolean "b", not as the number 1.
  EXPECT_EQ(wb["types"]["Sheet"][1][1], "b");
}

TEST_F(AppendToExcelTest, NamedSheetOnANewFileAndNamesDifferingInCase) {
  // Naming a sheet on a new file adds it after the default "Sheet", which stays first, active and
  // empty. Expenses gets an empty row 1 and the two records.
  ActionResult result = run(Json{{"sheet", "Expenses"}, {"data", two_records}});
  EXPECT_EQ(result.data["sheet"], "Expenses");
  Json wb = read(book);
  EXPECT_EQ(wb["sheets"], Json::parse(R"(["Sheet", "Expenses"])"));
  EXPECT_EQ(wb["active"], "Sheet");
  EXPECT_EQ(wb["rows"]["Sheet"], Json::array());
  EXPECT_EQ(wb["rows"]["Expenses"].size(), 3u);

  // A sheet named Expenses already exists, so the data for "expenses" goes into a new sheet named
  // expenses1.
  ASSERT_TRUE(run(Json{{"sheet", "expenses"}, {"data", Json::array({1})}}).success);
  EXPECT_EQ(read(book)["sheets"], Json::parse(R"(["Sheet", "Expenses", "expenses1"])"));

  // A name containing '/' is refused with the reason in the message and success false.
  result = run(Json{{"sheet", "a/b"}, {"data", Json::array({1})}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Invalid sheet name: 'a/b' can't be a sheet name: it contains '/'");
}

TEST_F(AppendToExcelTest, UnmatchedColumnGivesEmptyCells) {
  ActionResult result = run(Json{{"columns", {"Vendor", "Amount"}}, {"data", two_records}});
  ASSERT_TRUE(result.success);
  // Vendor matches no record key, so its cells hold an empty text, and the log names the unmatched
  // column.
  EXPECT_EQ(read(book)["rows"]["Sheet"][1], Json::parse(R"(["", 12.5])"));
  EXPECT_TRUE(has(log(), "Column mapping: 'Vendor' not found in data keys"));
}

TEST_F(AppendToExcelTest, EmptyDataSavesNothing) {
  // With an empty list nothing is written, not even the header for the given columns, so no
  // workbook is created.
  ActionResult result = run(Json{{"data", Json::array()}, {"columns", {"Date"}}});
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "No data to append");
  EXPECT_EQ(result.data, (Json{{"rows_added", 0}}));
  EXPECT_FALSE(fs::exists(book));
  EXPECT_TRUE(fs::is_directory(book.parent_path()));

  ASSERT_TRUE(run(Json{{"data", two_records}}).success);
  std::string before = testing::read_text(book);
  // An empty settings object has no data at all and gets the same answer; the existing workbook
  // keeps its bytes.
  EXPECT_EQ(run(Json::object()).message, "No data to append");
  EXPECT_EQ(testing::read_text(book), before);
}

TEST_F(AppendToExcelTest, ValueThatFitsNoCellSavesNothing) {
  // The second record's total is a list. The whole run fails before anything is saved, so even the
  // valid first record is not written and no file appears. The message shows the value in Python's
  // list form.
  Json nested = Json::array(
      {totals_record("a.pdf", 1, "x"), Json{{"file", "b.pdf"}, {"total", Json::array({1, 2})}}});
  ActionResult result = run(Json{{"data", nested}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Action execution failed: a list can't be stored in a cell: [1, 2]");
  EXPECT_FALSE(fs::exists(book));

  ASSERT_TRUE(run(Json{{"data", two_records}}).success);
  std::string before = testing::read_text(book);
  // On an existing workbook, a record inside a row list and a text one character over
  // kXlsxMaxCellText each fail, and the file keeps its exact bytes.
  result = run(Json{{"data", Json::array({Json::array({"ok", Json{{"k", 1}}})})}});
  EXPECT_EQ(result.message,
            "Action execution failed: a record can't be stored in a cell: {'k': 1}");
  result = run(Json{{"data", Json::array({std::string(kXlsxMaxCellText + 1, 'x')})}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(testing::read_text(book), before);
}

TEST_F(AppendToExcelTest, RowLimit) {
  // openpyxl puts a value in row 1048575, one above the last row the log names, so exactly one
  // more row fits.
  make_book(R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
wb.active.cell(row=1048575, column=1, value="last")
wb.save(sys.argv[1])
)PY");
  // Of three values only the first fits, in row 1048576, and the other two are skipped. The run
  // still succeeds and reports the skip count in the message, in data and in two log warnings.
  ActionResult result = run(Json{{"data", Json::array({1, 2, 3})}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message,
            "Added 1 rows to Expenses.xlsx (⚠️  2 rows skipped due to Excel limit)");
  EXPECT_EQ(result.data["rows_skipped"], 2);
  EXPECT_EQ(result.data["rows_added"], 1);
  EXPECT_TRUE(
      has(log(), " - WARNING - Data would exceed Excel's 1048576 row limit. Will truncate.\n"));
  EXPECT_TRUE(has(log(), " - WARNING - Reached Excel row limit (1048576). Skipped 2 rows.\n"));
  // The sheet's max_row must be 1048576, and that last row must hold the first value, 1.
  Json last = python(R"PY(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).active
print(json.dumps([ws.max_row, [c.value for c in next(ws.iter_rows(min_row=1048576))]]))
)PY",
                     {book.string()});
  EXPECT_EQ(last, Json::parse("[1048576, [1]]"));

  // A full sheet takes nothing more: the run succeeds with 0 added and 1 skipped.
  result = run(Json{{"data", Json::array({4})}});
  EXPECT_EQ(result.message,
            "Added 0 rows to Expenses.xlsx (⚠️  1 rows skipped due to Excel limit)");
}

TEST_F(AppendToExcelTest, DamagedWorkbookIsNotTouched) {
  fs::create_directories(book.parent_path());
  // The file begins with a zip signature but is no zip. Loading fails, the error goes to both the
  // message and the log, and the bytes stay as written.
  testing::write_text(book, "PK\x03\x04 not really a zip");
  ActionResult result = run(Json{{"data", two_records}});
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.message.starts_with("Error loading Excel file: ")) << result.message;
  EXPECT_TRUE(has(log(), " - ERROR - Error loading workbook: "));
  EXPECT_EQ(testing::read_text(book), "PK\x03\x04 not really a zip");

  // A zip that is no workbook.
  python("import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').writestr('a.txt', 'x')",
         {book.string()});
  // A real zip without the workbook part fails with that reason in the message.
  result = run(Json{{"data", two_records}});
  EXPECT_TRUE(has(result.message, "is not a valid xlsx workbook: it has no workbook part"))
      << result.message;
}

// A workbook made by another program, with styles, a formula over the data, a second sheet, a
// chart and a defined name: only the target sheet's part changes, every other entry stays byte
// for byte, and the formula, chart and names survive.
TEST_F(AppendToExcelTest, RichWorkbookKeepsEverythingElse) {
  make_book(R"PY(
import sys, openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
summary = wb.active
summary.title = "Summary"
summary["A1"] = "Total spent"
summary["A1"].font = Font(bold=True)
summary["B1"] = "=SUM(Data!C:C)"
data = wb.create_sheet("Data")
data.append(["Date", "Shop", "Amount"])
data.append(["2025-01-02", "Bakery", 4.5])
data.append(["2025-01-03", "A shop with a rather long name", 20])
data["C1"].fill = PatternFill("solid", fgColor="FFFF00")
data.column_dimensions["B"].width = 40
chart = BarChart()
chart.add_data(Reference(data, min_col=3, min_row=1, max_row=3), titles_from_data=True)
data.add_chart(chart, "E2")
wb.defined_names.append(DefinedName("Amounts", attr_text="Data!$C$2:$C$3"))
wb.active = 0
wb.save(sys.argv[1])
)PY");
  // Entry names, content hashes, compressed sizes and methods are recorded before the run, and the
  // mode is set to 0640 to see that the rewrite keeps it.
  Json before = python(kEntries, {book.string()});
  ::chmod(book.c_str(), 0640);

  // Data already holds rows, so no header is written and the columns only choose values: Date
  // takes extracted_at, Name takes file, Amount takes total.
  ActionResult result =
      run(Json{{"sheet", "Data"}, {"columns", {"Date", "Name", "Amount"}}, {"data", two_records}});
  ASSERT_TRUE(result.success) << result.message;

  Json after = python(kEntries, {book.string()});
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i][0], before[i][0]);
    // sheet2.xml is the Data sheet, the second one created, and only its content must change.
    // Every other entry must match in name, hash, compressed size and method. That includes the
    // workbook part, since openpyxl already writes the recompute flag (the next test has to strip
    // it).
    if (before[i][0] == "xl/worksheets/sheet2.xml") {
      EXPECT_NE(after[i][1], before[i][1]);
    } else {
      EXPECT_EQ(after[i], before[i]) << before[i][0];
    }
  }
  // The permission bits are read after the rewrite and must still be 0640.
  struct stat st {};
  ASSERT_EQ(::stat(book.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing left behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(book.parent_path()), fs::directory_iterator()), 1);

  // Reads back what lies outside the appended cells: formula, font, fill, chart, defined name and
  // the recompute flag, with the Data rows and widths.
  Json checked = python(R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
data = wb["Data"]
print(json.dumps({
    "sheets": wb.sheetnames,
    "formula": wb["Summary"]["B1"].value,
    "bold": wb["Summary"]["A1"].font.b,
    "fill": data["C1"].fill.fgColor.rgb,
    "charts": len(data._charts),
    "names": "Amounts" in wb.defined_names,
    "rows": [list(r) for r in data.iter_rows(values_only=True)],
    "widths": {k: v.width for k, v in data.column_dimensions.items()},
    "full_calc": wb.calculation.fullCalcOnLoad,
}))
)PY",
                        {book.string()});
  EXPECT_EQ(checked["sheets"], Json::parse(R"(["Summary", "Data"])"));
  EXPECT_EQ(checked["formula"], "=SUM(Data!C:C)");
  EXPECT_EQ(checked["bold"], true);
  EXPECT_EQ(checked["fill"], "00FFFF00");
  EXPECT_EQ(checked["charts"], 1);
  EXPECT_EQ(checked["names"], true);
  EXPECT_EQ(checked["full_calc"], true);
  EXPECT_EQ(checked["rows"], Json::parse(R"([["Date", "Shop", "Amount"],
      ["2025-01-02", "Bakery", 4.5], ["2025-01-03", "A shop with a rather long name", 20],
      ["2025-01-15T10:00:00.5", "a.pdf", 12.5], ["2025-01-15T10:00:01", "b.pdf", 3.0]])"));
  // Old rows count: the long shop name sets column B.
  EXPECT_EQ(checked["widths"]["B"], 32.0);
  // The 30-character shop name gives 32 in place of the 40 that openpyxl set. Column A's 23 comes
  // from the 21-character timestamps.
  EXPECT_EQ(checked["widths"]["A"], 23.0);
}

// A workbook saved without the recompute flag (as spreadsheet programs save them) gets it, so
// that formulas over the appended rows are up to date when it is opened; nothing else of the
// workbook part changes.
TEST_F(AppendToExcelTest, FormulasRecomputeOnOpen) {
  // openpyxl writes fullCalcOnLoad="1". The script rewrites every part into a fresh zip with that
  // attribute cut from xl/workbook.xml.
  make_book(R"PY(
import sys, zipfile, openpyxl
wb = openpyxl.Workbook()
wb.active.append(["Amount"])
wb.active.append([5])
wb.active["B1"] = "=SUM(A:A)"
wb.save(sys.argv[1])
parts = {}
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        parts[name] = z.read(name)
parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(b' fullCalcOnLoad="1"', b'')
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items():
        z.writestr(name, data)
)PY");
  // Returns the workbook part as text, printed by Python as a JSON string and read back with
  // get<std::string>.
  auto workbook_part = [&] {
    return python(R"PY(
import json, sys, zipfile
print(json.dumps(zipfile.ZipFile(sys.argv[1]).read("xl/workbook.xml").decode()))
)PY",
                  {book.string()})
        .get<std::string>();
  };
  std::string before = workbook_part();
  ASSERT_FALSE(has(before, "fullCalcOnLoad"));
  ASSERT_TRUE(run(Json{{"data", Json::array({7})}}).success);
  std::string after = workbook_part();
  std::size_t calc = before.find("<calcPr ");
  ASSERT_NE(calc, std::string::npos);
  std::size_t end = before.find("/>", calc);
  // The expected part is the old one with the attribute inserted just before calcPr's closing
  // "/>", so the rest stays character for character.
  EXPECT_EQ(after, before.substr(0, end) + " fullCalcOnLoad=\"1\"" + before.substr(end));
}

TEST_F(AppendToExcelTest, HeaderKeepsTheFormattingOfAnEmptyFirstRow) {
  make_book(R"PY(
import sys, openpyxl
from openpyxl.styles import Font
wb = openpyxl.Workbook()
wb.active["A1"].font = Font(bold=True)
wb.active["D1"].font = Font(italic=True)
wb.save(sys.argv[1])
)PY");
  // Row 1 has formatting but no values, so it counts as empty and takes the header, with A1
  // keeping its bold and D1 its italic. The styled D1 makes openpyxl read the data rows four cells
  // wide.
  ASSERT_TRUE(run(Json{{"columns", {"Date", "Amount"}}, {"data", two_records}}).success);
  Json checked = python(R"PY(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps([ws["A1"].value, ws["A1"].font.b, ws["B1"].value, ws["D1"].font.i,
                  [list(r) for r in ws.iter_rows(min_row=2, values_only=True)]]))
)PY",
                        {book.string()});
  EXPECT_EQ(checked, Json::parse(R"(["Date", true, "Amount", true,
      [["2025-01-15T10:00:00.5", 12.5, null, null], ["2025-01-15T10:00:01", 3.0, null, null]]])"));
}

// A workbook reached through a symbolic link gets its rows where the link points; the link
// stays a link. A read-only workbook is left as it is, unless there is nothing to write.
TEST_F(AppendToExcelTest, LinkedAndReadOnlyWorkbooks) {
  const fs::path real = home.path() / "Shared" / "Real.xlsx";
  fs::create_directories(real.parent_path());
  fs::create_directories(book.parent_path());
  // book is a link to Real.xlsx in another folder, which does not exist yet. The first run creates
  // it through the link with a header, and the second appends, giving the header plus four
  // records.
  fs::create_symlink(real, book);
  ASSERT_TRUE(run(Json{{"columns", {"File", "Amount"}}, {"data", two_records}}).success);
  ASSERT_TRUE(run(Json{{"data", two_records}}).success);
  EXPECT_TRUE(fs::is_symlink(book));
  EXPECT_EQ(read(real)["rows"]["Sheet"].size(), 5u);
  // Written in the target's folder: no temporary or lock file is left in either.
  for (const fs::path& folder : {real.parent_path(), book.parent_path()}) {
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << folder;
  }

  // The target is made read-only. A run with data is refused with the target's path in the
  // message, and the bytes and mode stay as they were.
  fs::permissions(real, fs::perms(0444));
  const std::string before = testing::read_text(real);
  ActionResult refused = run(Json{{"data", two_records}});
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message, "Error saving Excel file: " + real.string() + " is read-only");
  EXPECT_EQ(testing::read_text(real), before);
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0444));
  EXPECT_TRUE(run(Json{{"data", Json::array()}}).success);  // "No data to append"
}

}  // namespace
}  // namespace pavix
