// excel_to_csv and the workbook reader under it, on workbooks made by openpyxl (read back by
// openpyxl too, as an independent oracle) and on packages written part by part.
#include <gtest/gtest.h>

#include "actions/spreadsheets/workbook_actions.hpp"
#include "formats/xlsx_formula.hpp"
#include "formats/xlsx_reader.hpp"
#include "support/action_test.hpp"
#include "support/temp_home.hpp"
#include "workbook_files.hpp"

namespace pavix::testing {
namespace {

namespace fs = std::filesystem;

// openpyxl's own CSV of a sheet: formulas as text, Python's str of each value.
const char* kOpenpyxlCsv = R"PY(
import sys, csv, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb[sys.argv[3]] if len(sys.argv) > 3 else wb.active
with open(sys.argv[2], 'w', newline='', encoding='utf-8') as f:
    csv.writer(f).writerows(ws.iter_rows(values_only=True))
)PY";

class ExcelToCsvTest : public ActionTest {
 protected:
  // Runs excel_to_csv with the given input and output paths plus any further settings.
  ActionResult convert(const fs::path& in, const fs::path& out, Json extra = Json::object()) {
    extra["input_file"] = in.string();
    extra["output_file"] = out.string();
    return run(&actions::excel_to_csv, extra);
  }
  // Writes openpyxl's own CSV of the workbook, or of the named sheet, to oracle.csv and returns
  // its text for comparison.
  std::string oracle(const fs::path& book, const std::string& sheet = "") {
    fs::path csv = h / "oracle.csv";
    std::vector<std::string> args = {book.string(), csv.string()};
    if (!sheet.empty()) args.push_back(sheet);
    run_python(kOpenpyxlCsv, args);
    return read_text(csv);
  }
  fs::path book = h / "Books" / "book.xlsx";
  fs::path out = h / "out" / "book.csv";
};

TEST_F(ExcelToCsvTest, WritesWhatOpenpyxlReadsWithFormulasAsText) {
  // The large integer is stored as a float and the date-times carry no fraction. Row 4 is left
  // empty between the appended rows and row 5, which is written cell by cell.
  make_openpyxl_book(book, R"PY(
ws = wb.active
ws.title = 'Summary'
ws.append(['Item', 'Amount', 'Paid', 'When', 'Note'])
ws.append(['Tea, green', 2.5, True, datetime.datetime(2024, 1, 2, 3, 4, 5), 'says "hi"'])
ws.append(['Zoë', 12345678901234567890, False, datetime.datetime(1999, 12, 31), None])
ws['A5'] = 'after an empty row'
ws['B5'] = '=SUM(B2:B3)'
ws['C5'] = 1e-07
ws['D5'] = -0.0
ws['E5'] = 'line\nbreak'
other = wb.create_sheet('Other')
other['B2'] = 'inner'
other['C3'] = 7
)PY");
  // The five rows count the header.
  ActionResult result = convert(book, out);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Converted Excel to CSV: 5 rows");
  EXPECT_EQ(read_text(out), oracle(book));
  // Rows end in CRLF as with Python's csv writer. Fields with commas, quotes or newlines are
  // quoted, with inner quotes doubled. The big integer reads back as 1.234567890123457e+19,
  // booleans as True and False, and date-times as "YYYY-MM-DD HH:MM:SS". Negative zero becomes 0
  // and the empty row becomes four commas.
  EXPECT_EQ(read_text(out),
            "Item,Amount,Paid,When,Note\r\n"
            "\"Tea, green\",2.5,True,2024-01-02 03:04:05,\"says \"\"hi\"\"\"\r\n"
            "Zoë,1.234567890123457e+19,False,1999-12-31 00:00:00,\r\n"
            ",,,,\r\n"
            "after an empty row,=SUM(B2:B3),1e-07,0,\"line\nbreak\"\r\n");
  // The records in data use the header row as keys and skip it, leaving four. The empty row gives
  // null values, and the formula stays as its text.
  Json data = result.complete_data();
  EXPECT_EQ(data["output_file"], out.string());
  EXPECT_EQ(data["rows"], 5);
  ASSERT_EQ(data["data"].size(), 4u);
  EXPECT_EQ(data["data"][0], Json::parse(R"({"Item": "Tea, green", "Amount": 2.5, "Paid": true,
      "When": "2024-01-02 03:04:05", "Note": "says \"hi\""})"));
  EXPECT_EQ(data["data"][2]["Item"], nullptr);
  EXPECT_EQ(data["data"][3]["Amount"], "=SUM(B2:B3)");

  // Another sheet by name: the used rectangle starts at A1 whatever the first used cell.
  result = convert(book, out, Json{{"sheet_name", "Other"}});
  ASSERT_TRUE(result.success) << result.message;
  // B2 and C3 span a three by three rectangle from A1, so the first line is two commas.
  EXPECT_EQ(result.message, "Converted Excel to CSV: 3 rows");
  EXPECT_EQ(read_text(out), oracle(book, "Other"));
  EXPECT_EQ(read_text(out), ",,\r\n,inner,\r\n,,7\r\n");
}

TEST_F(ExcelToCsvTest, SharedFormulasInlineStringsAndRichText) {
  // A1 and C1 point to shared strings 0 and 1. B1 is an inline string whose _x000D_ escape becomes
  // a carriage return and whose spaces are kept. B2 holds the master of a shared formula over
  // B2:C4, while C2 and B3 give only its index. The cached <v> values of formula cells are not
  // used.
  make_raw_book(book,
                "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is>"
                "<t xml:space=\"preserve\"> In_x000D_line </t></is></c>"
                "<c r=\"C1\" t=\"s\"><v>1</v></c></row>"
                "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><f t=\"shared\" ref=\"B2:C4\" "
                "si=\"0\">A2*$A$1+SUM(A$2:A2)&amp;\"A1\"</f><v>0</v></c>"
                "<c r=\"C2\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"
                "<row r=\"3\"><c r=\"A3\" t=\"str\"><f>CONCAT(\"x\",A1)</f><v>xHead</v></c>"
                "<c r=\"B3\"><f t=\"shared\" si=\"0\"/></c><c r=\"C3\" t=\"e\"><v>#DIV/0!</v>"
                "</c></row>",
                "<si><t>Head</t></si><si><r><t>Ri</t></r><r><t>ch</t></r><rPh><t>ignored</t>"
                "</rPh></si>");
  ActionResult result = convert(book, out);
  ASSERT_TRUE(result.success) << result.message;
  // C2 is one column right of B2, so A2 becomes B2, A$2 becomes B$2 and $A$1 stays. B3 is one row
  // down, so A2 becomes A3 while A$2 holds. The quoted "A1" never moves. A3's own formula is
  // written instead of its cached "xHead", the error cell as #DIV/0!, and the rich runs join to
  // "Rich" without the phonetic run.
  EXPECT_EQ(read_text(out),
            "Head,\" In\rline \",Rich\r\n"
            "1,\"=A2*$A$1+SUM(A$2:A2)&\"\"A1\"\"\",\"=B2*$A$1+SUM(B$2:B2)&\"\"A1\"\"\"\r\n"
            "\"=CONCAT(\"\"x\"\",A1)\",\"=A3*$A$1+SUM(A$2:A3)&\"\"A1\"\"\",#DIV/0!\r\n");
}

TEST_F(ExcelToCsvTest, DatesByNumberFormatIn1900And1904Workbooks) {
  // A whole number beyond 64 bits stays exact. Styles: 0 general, 1 built-in date 14, 2 a custom
  // date-time, 3 a custom non-date with letters in quotes, 4 a time with an escaped and a bracketed
  // part.
  const std::string styles =
      "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\\ hh:mm\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0.00&quot; days&quot;\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"[Red]h:mm\"/></numFmts>"
      "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
      "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/></cellXfs>";
  const std::string rows =
      "<row r=\"1\"><c s=\"1\"><v>1</v></c><c s=\"1\"><v>59</v></c><c s=\"1\"><v>60</v></c>"
      "<c s=\"1\"><v>61</v></c><c s=\"2\"><v>45292.5</v></c><c s=\"4\"><v>0.25</v></c>"
      "<c s=\"3\"><v>3.5</v></c><c s=\"0\"><v>45292</v></c><c s=\"2\"><v>-1</v></c>"
      "<c><v>-00012345678901234567890</v></c></row>";
  // In the 1900 system, serial 1 is 1900-01-01, 59 is 1900-02-28, 60 is written as 1900-02-29 and
  // 61 as 1900-03-01. 45292.5 under the custom date-time code is noon of 2024-01-01, and 0.25
  // under the bracketed time is 06:00:00 with no date. The output keeps its own layout, not the
  // codes'. 3.5 under the quoted "days" format, 45292 under General and -1 even under a date
  // format stay numbers. The long integer keeps every digit and loses its leading zeros.
  make_raw_book(book, rows, "", styles);
  ASSERT_TRUE(convert(book, out).success);
  EXPECT_EQ(read_text(out),
            "1900-01-01 00:00:00,1900-02-28 00:00:00,1900-02-29 00:00:00,1900-03-01 00:00:00,"
            "2024-01-01 12:00:00,06:00:00,3.5,45292,-1,-12345678901234567890\r\n");

  // With date1904, 1 is 1904-01-02, 59 is 1904-02-29 and 45292.5 is noon of 2028-01-02. The
  // time-only value and the non-dates do not change.
  make_raw_book(book, rows, "", styles, "date1904=\"1\"");
  ASSERT_TRUE(convert(book, out).success);
  EXPECT_EQ(read_text(out),
            "1904-01-02 00:00:00,1904-02-29 00:00:00,1904-03-01 00:00:00,1904-03-02 00:00:00,"
            "2028-01-02 12:00:00,06:00:00,3.5,45292,-1,-12345678901234567890\r\n");
  // openpyxl counts 1904 dates the same way.
  EXPECT_EQ(oracle(book).substr(0, 20), "1904-01-02 00:00:00,");
}

TEST_F(ExcelToCsvTest, RowsAndCellsOutOfOrderAndCellsWithOnlyAStyle) {
  // Row 3 comes twice and before row 1, with B3 ahead of A3, and cells are placed by their
  // reference, not by file order. D3 holds only a style yet widens every row to four columns. Row
  // 5 has no cells and adds no line, leaving three rows with an empty row 2.
  make_raw_book(book,
                "<row r=\"3\"><c r=\"B3\"><v>2</v></c><c r=\"A3\"><v>1</v></c></row>"
                "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
                "<row r=\"3\"><c r=\"D3\" s=\"0\"/></row><row r=\"5\" ht=\"20\"/>");
  ActionResult result = convert(book, out);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Converted Excel to CSV: 3 rows");
  EXPECT_EQ(read_text(out), "a,,,\r\n,,,\r\n1,2,,\r\n");
}

TEST_F(ExcelToCsvTest, FailuresLeaveTheOutputAlone) {
  make_openpyxl_book(book, "wb.active['A1'] = 'x'");
  // The output starts as "kept", so each failure below can be shown to leave it unchanged.
  write_text(out, "kept");
  EXPECT_EQ(run(&actions::excel_to_csv, Json{{"input_file", book.string()}}).message,
            "input_file and output_file are required");
  EXPECT_EQ(convert(h / "none.xlsx", out).message,
            "Input file not found: " + (h / "none.xlsx").string());
  // An unknown sheet name is refused, and the message lists the workbook's sheets, here only
  // "Sheet".
  EXPECT_EQ(convert(book, out, Json{{"sheet_name", "Nope"}}).message,
            "Error converting Excel to CSV: the workbook has no sheet named 'Nope' (its sheets: "
            "Sheet)");
  // Using the input workbook as the output is refused.
  EXPECT_TRUE(convert(book, book).message.starts_with("Error converting Excel to CSV: the output"));
  fs::path damaged = h / "damaged.xlsx";
  // A "PK" prefix followed by text makes a damaged package.
  write_text(damaged, "PK not really");
  ActionResult result = convert(damaged, out);
  EXPECT_TRUE(result.message.starts_with("Error converting Excel to CSV: ")) << result.message;
  EXPECT_EQ(read_text(out), "kept");
}

TEST_F(ExcelToCsvTest, HostileWorkbooksAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* message_part;
  };
  const std::string decl = "<?xml version=\"1.0\"?>";
  // A DOCTYPE can declare entities such as &a; above, so both the sheet part and the workbook part
  // are refused as soon as one appears.
  const Case cases[] = {
      {"DOCTYPE in the sheet",
       [&] {
         make_raw_book(
             book, "", "", "", "",
             {{"xl/worksheets/sheet1.xml",
               decl + "<!DOCTYPE w [<!ENTITY a \"aaaaaaaa\">]><worksheet xmlns=\"" + kMainNs +
                   "\"><sheetData><row><c t=\"inlineStr\"><is><t>&a;</t>"
                   "</is></c></row></sheetData></worksheet>"}});
       },
       "DOCTYPE"},
      {"DOCTYPE in the workbook part",
       [&] {
         make_raw_book(book, "", "", "", "",
                       {{"xl/workbook.xml", decl + "<!DOCTYPE workbook><workbook xmlns=\"" +
                                                kMainNs + "\"><sheets/></workbook>"}});
       },
       "DOCTYPE"},
      {"a part claiming more than may be read whole",
       [&] {
         make_raw_book(book, "<row><c><v>1</v></c></row>");
         // The styles entry claims 3'000'000'000 bytes, above the 536870912-byte cap in the
         // message, so it is refused on its size alone.
         claim_entry_size(book, "xl/styles.xml", 3'000'000'000u);
       },
       "more than the 536870912 bytes allowed"},
      {"a part claiming an impossible ratio",
       [&] {
         make_raw_book(book, "<row><c><v>1</v></c></row>");
         // A tiny sheet claiming 400'000'000 bytes gives a ratio to its compressed size that no
         // real compression reaches.
         claim_entry_size(book, "xl/worksheets/sheet1.xml", 400'000'000u);
       },
       "beyond any real compression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the book, and the output must never be created.
    c.make();
    ActionResult result = convert(book, out);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with("Error converting Excel to CSV: ")) << result.message;
    EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
    EXPECT_FALSE(fs::exists(out));
  }
}

// translate_formula moves a formula by a number of rows and columns: relative rows and columns
// shift, while parts marked with $ stay.
TEST(XlsxFormula, SharedFormulasMoveTheirRelativeParts) {
  struct Case {
    const char* formula;
    long rows, columns;
    const char* expected;
  };
  // Quoted texts, quoted sheet names, function names such as LOG10, numbers with exponents,
  // structured table references and TRUE are not taken as cell references. A1 moved up one row and
  // XFD1, the last column, moved one column right both become #REF!, while the rest of the formula
  // still moves.
  const Case cases[] = {
      {"B1*2", 1, 0, "B2*2"},
      {"$A$1+A1+A$1+$A1", 2, 1, "$A$1+B3+B$1+$A3"},
      {"SUM(A1:A3)", 1, 1, "SUM(B2:B4)"},
      {"\"A1\"&A1&\"say \"\"B2\"\"\"", 1, 0, "\"A1\"&A2&\"say \"\"B2\"\"\""},
      {"'My A1 sheet'!A1+Sheet2!B$2", 1, 1, "'My A1 sheet'!B2+Sheet2!C$2"},
      {"LOG10(A1)+ATAN2(A1,B1)", 1, 0, "LOG10(A2)+ATAN2(A2,B2)"},
      {"SUM(A:B)+SUM($C:D)+SUM(1:$2)", 1, 1, "SUM(B:C)+SUM($C:E)+SUM(2:$2)"},
      {"A1-1E+3+1.5e-2", 1, 0, "A2-1E+3+1.5e-2"},
      {"A1+B2", -1, 0, "#REF!+B1"},
      {"Table1[[#This Row],[A1]]+TRUE", 1, 1, "Table1[[#This Row],[A1]]+TRUE"},
      {"XFD1+A1", 0, 1, "#REF!+B1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_formula(c.formula, c.rows, c.columns), c.expected) << c.formula;
  }
}

TEST(XlsxDates, NumberFormatsThatShowDates) {
  struct Case {
    std::uint32_t id;
    const char* code;
    bool date;
  };
  // Built-in ids 14, 22 and 45 show dates and 2 does not; for the custom id 164 the code decides.
  // Date letters count only outside quotes and brackets such as [Red], and only when not escaped,
  // so "0\d" is no date. "[h]" counts as a time, while General, "@" and number patterns do not.
  const Case cases[] = {
      {14, "", true},
      {22, "", true},
      {45, "", true},
      {2, "", false},
      {164, "yyyy-mm-dd", true},
      {164, "0.00\" days\"", false},
      {164, "[Red]0.00", false},
      {164, "[h]:mm", true},
      {164, "General", false},
      {164, "0\\d", false},
      {164, "#,##0_);(#,##0)", false},
      {164, "@", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_date_format(c.id, c.code), c.date) << c.code;
}

}  // namespace
}  // namespace pavix::testing
