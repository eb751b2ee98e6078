// The CSV layer: the reader's lenient rules checked case by case and against Python's csv module
// on one file that holds them all, the writer's quoting and line ends, and edits.
#include "formats/csv_table.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_home.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

using Cells = std::vector<std::optional<std::string>>;

// Header and rows as lists of cells, each row as wide as the file made it.
std::vector<Cells> rows_of(const CsvTable& table) {
  std::vector<Cells> out;
  Cells header;
  for (std::size_t c = 0; c < table.column_count(); ++c) {
    header.emplace_back(std::string(table.column_name(c)));
  }
  out.push_back(header);
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    Cells row;
    // row_width is used rather than column_count, so short and long rows keep the width the file
    // gave them.
    for (std::size_t c = 0; c < table.row_width(r); ++c) {
      auto cell = table.cell(r, c);
      // A missing cell becomes nullopt, which keeps it apart from a present empty string.
      row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    }
    out.push_back(row);
  }
  return out;
}

TEST(CsvTable, ReadsTheLenientDialect) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Cells> rows;
  } cases[] = {
      {"plain, LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"CR LF and no final break", "a,b\r\n1,2\r\n3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"lone CR ends a line", "a\r1\r2", {{"a"}, {"1"}, {"2"}}},
      {"empty lines skipped", "a\n\n1\r\n\r\n\n2\n", {{"a"}, {"1"}, {"2"}}},
      {"quoted comma, quote, line break",
       "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"l1\r\nl2\",z\n",
       {{"a", "b"}, {"x,y", "say \"hi\""}, {"l1\r\nl2", "z"}}},
      {"text after a closing quote joins",
       "a\n\"ab\"c\n\"ab\"c\"d\n",
       {{"a"}, {"abc"}, {"abc\"d"}}},
      {"quote inside an unquoted field is literal",
       "a,b\nx\"y,z\"\n",
       {{"a", "b"}, {"x\"y", "z\""}}},
      {"a blank before a quote keeps the quotes", "a\n \"q\"\n", {{"a"}, {" \"q\""}}},
      {"unterminated quote runs to the end",
       "a,b\n1,\"open\n2,3\n",
       {{"a", "b"}, {"1", "open\n2,3\n"}}},
      {"empty fields", "a,b,c\n,,\n\"\",x,\n", {{"a", "b", "c"}, {"", "", ""}, {"", "x", ""}}},
      {"a quoted empty field is a row", "a\n\"\"\n", {{"a"}, {""}}},
      {"short and long rows",
       "a,b,c\n1\n1,2,3,4,5\n",
       {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4", "5"}}},
      {"byte-order mark stays in the first name",
       "\xEF\xBB\xBFid,n\n1,2\n",
       {{"\xEF\xBB\xBFid", "n"}, {"1", "2"}}},
      {"header only", "a,b\r\n", {{"a", "b"}}},
      {"empty file", "", {{}}},
  };
  // Every input is compared row by row with rows_of, and the header is the first row.
  for (const auto& c : cases) {
    EXPECT_EQ(rows_of(CsvTable::parse(c.text)), c.rows) << c.name;
  }
}

TEST(CsvTable, MissingCellsAreNullAndNamesAreTakenByPosition) {
  // The header repeats "id", row 0 has one extra field and row 1 has only one cell.
  CsvTable table = CsvTable::parse("id,name,id\n1,Ann,9,extra\n2\n");
  EXPECT_EQ(table.find_column("id"), 0u);
  EXPECT_EQ(table.find_column("name"), 1u);
  // Names are matched by exact, case-sensitive comparison.
  EXPECT_FALSE(table.find_column("ID"));
  EXPECT_EQ(table.text(0, 2), "9");
  // Row 1 ends after its first cell, so column 1 is missing: cell gives nothing and text gives "".
  EXPECT_FALSE(table.cell(1, 1));
  EXPECT_EQ(table.text(1, 1), "");
  // The first of two columns of one name gives the record's value; extra fields are not keys.
  EXPECT_EQ(table.record(0), Json::parse(R"({"id":"1","name":"Ann"})"));
  EXPECT_EQ(table.record(1), Json::parse(R"({"id":"2","name":null})"));
  std::vector<std::size_t> rows = {1, 0};
  // records follows the given row indices in their order, so its first record is row 1, with id
  // "2".
  EXPECT_EQ(table.records(rows).size(), 2u);
  EXPECT_EQ(table.records(rows)[0]["id"], "2");
}

TEST(CsvTable, ReadsLikePythonsCsvModule) {
  TempHome home;
  const fs::path file = home.path() / "tricky.csv";
  std::string text =
      "\xEF\xBB\xBFname,note,amount,name\r\n"
      "Ann,\"a, b\",10,dup\r\n"
      "\r\n"
      "Bob,\"say \"\"hi\"\"\",20\r\n"
      "\"Cé\"x,\"multi\r\nline\",30,d,e,f\r\n"
      "Dan\n"
      "\"E\"\"\",,\"\",\"\"\"\"\n"
      "Ünïcode,ß,1e3,\"unterminated,\r\nto the end";
  write_text(file, text);
  // Rows that Python reads as empty are filtered out, to match the reader's rule of skipping empty
  // lines.
  const char* script = R"PY(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps([row for row in csv.reader(f) if row]))
)PY";
  // The test fails unless python3 ran and exited with 0; its JSON output is the expected table.
  ProcessResult run = run_process({"/usr/bin/python3", "-c", script, file.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Json expected = Json::parse(run.out);

  CsvTable table = CsvTable::read(file);
  Json actual = Json::array();
  for (const auto& row : rows_of(table)) {
    Json cells = Json::array();
    // A missing cell becomes JSON null. Python never writes one, so any missing cell makes the
    // comparison fail.
    for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json());
    actual.push_back(cells);
  }
  EXPECT_EQ(actual, expected);
}

TEST(CsvTable, RefusesTextThatIsNotUtf8) {
  TempHome home;
  write_text(home.path() / "latin1.csv", "name\nJos\xE9\n");
  try {
    CsvTable::read(home.path() / "latin1.csv");
    FAIL() << "read a file that is not UTF-8";
  } catch (const Error& e) {
    // "name\n" takes bytes 0 to 4 and "Jos" bytes 5 to 7, so the 0xE9 byte that breaks UTF-8 is at
    // offset 8.
    EXPECT_NE(std::string(e.what()).find("not UTF-8 text (byte 8"), std::string::npos) << e.what();
  }
}

TEST(CsvTable, EditedCellsReadBackAndShortRowsGrow) {
  CsvTable table = CsvTable::parse("a,b,c\n1\n4,5,6\n");
  table.set_cell(0, 2, "filled");
  table.set_cell(1, 0, "x,y");
  // Setting column 2 of the one-cell row widened it to three cells.
  EXPECT_EQ(table.row_width(0), 3u);
  // The cell in between was never set, so it stays missing.
  EXPECT_FALSE(table.cell(0, 1));
  EXPECT_EQ(table.text(0, 0), "1");
  EXPECT_EQ(table.text(0, 2), "filled");
  EXPECT_EQ(table.text(1, 0), "x,y");
  EXPECT_EQ(table.text(1, 1), "5");
}

TEST(CsvWriter, QuotesOnlyWhereNeededAndEndsRowsWithCrLf) {
  TempHome home;
  const fs::path out = home.path() / "out.csv";
  CsvTable table = CsvTable::parse("id,name,id\n1,\"Smith, J\",x,extra\n2\n\"\"\n");
  {
    CsvWriter writer(out);
    writer.header(table);
    for (std::size_t r = 0; r < table.row_count(); ++r) writer.table_row(table, r);
    std::vector<std::string> fields = {"say \"hi\"", "two\nlines", "cr\r"};
    writer.row(fields);
    writer.field("");
    writer.end_row();
    // Everything is held back until commit, so the target does not exist yet.
    EXPECT_FALSE(fs::exists(out)) << "nothing lands before commit";
    writer.commit();
  }
  // Short rows are padded to the header's width with empty fields, and the extra field is kept. A
  // row whose only field is empty is written as "" so that it is not a blank line. Fields holding
  // a comma, quote, LF or CR are quoted, with inner quotes doubled.
  EXPECT_EQ(read_text(out),
            "id,name,id\r\n"
            "1,\"Smith, J\",x,extra\r\n"
            "2,,\r\n"
            ",,\r\n"
            "\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\r\n"
            "\"\"\r\n");
  // Python's csv module reads back what was written.
  const char* script = R"PY(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f))))
)PY";
  ProcessResult run = run_process({"/usr/bin/python3", "-c", script, out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out),
            Json::parse(R"([["id","name","id"],["1","Smith, J","x","extra"],["2","",""],)"
                        R"(["","",""],["say \"hi\"","two\nlines","cr\r"],[""]])"));
}

TEST(CsvWriter, LeavesTheTargetAloneWithoutCommit) {
  TempHome home;
  const fs::path out = home.path() / "keep.csv";
  write_text(out, "old\r\n");
  {
    CsvWriter writer(out);
    writer.field("new");
    writer.end_row();
  }
  // The writer was destroyed without commit, so the old contents survive.
  EXPECT_EQ(read_text(out), "old\r\n");
  for (const auto& entry : fs::directory_iterator(home.path())) {
    // No entry in the directory may have a name containing ".keep.csv" once the writer is gone.
    EXPECT_EQ(entry.path().filename().string().find(".keep.csv"), std::string::npos)
        << "temporary file left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace pavix
