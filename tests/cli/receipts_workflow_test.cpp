// The receipts workflow end to end: `pavix run` of a stored workflow that reads the totals of
// new PDF receipts and appends them to a workbook, run twice.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "support/cli_runner.hpp"
#include "support/pdf_writer.hpp"
#include "support/receipts.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::run_pavix;

using testing::has;

TEST(ReceiptsWorkflow, NewReceiptsGoIntoTheWorkbookOnce) {
  testing::TempHome home;
  // The run under test reads from this folder.
  const fs::path receipts = home.path() / "Receipts";
  auto set = testing::realistic_receipts();
  std::map<std::string, double> expected;
  std::map<std::string, Json> currency, date;
  for (const auto& receipt : set) {
    testing::write_pdf(receipts / receipt.name, receipt.pages);
    // Receipts without a total are written but expected in no row.
    if (receipt.total) expected[receipt.name] = *receipt.total;
    currency[receipt.name] = receipt.currency.value_or("$");
    date[receipt.name] = receipt.date ? Json(*receipt.date) : Json();
  }
  // A file with wrong cross-reference offsets: poppler repairs it and complains, into the log.
  std::string pdf = testing::make_pdf({testing::text_page({"Total: $5.25"})});
  // Starting 30 characters past the "xref" keyword, seven zero digits of a cross-reference offset
  // are rewritten, so that entry no longer points where it should.
  pdf.replace(pdf.find("0000000", pdf.find("xref\n") + 30), 7, "0000001");
  testing::write_text(receipts / "repaired.pdf", pdf);
  expected["repaired.pdf"] = 5.25;
  currency["repaired.pdf"] = "$";
  date["repaired.pdf"] = Json();
  // Its upper-case extension keeps it out of the processed count checked below.
  testing::write_pdf(receipts / "scan.PDF", {testing::text_page({"Total 99"})});

  // The stored workflow gets its own triggers and fields here, not the fixture-free helper other
  // tests use.
  Json workflow = Json::parse(R"({
    "id": "receipts-to-excel",
    "instruction": "Extract totals from PDFs in ~/Receipts and save to Excel",
    "triggers": [{"type": "schedule", "cron": "0 9 * * 1"}],
    "actions": [
      {"type": "extract_pdf_totals", "input_folder": "~/Receipts"},
      {"type": "append_to_excel", "file": "~/Documents/Expenses.xlsx", "sheet": "Expenses",
       "columns": ["Date", "Receipt Date", "File", "Amount", "Currency"],
       "use_previous_data": true}
    ],
    "created_by": "ai",
    "clarifications": {}
  })");
  testing::write_text(home.pavix_dir() / "workflows" / "receipts-to-excel.json",
                      to_stored_json(workflow));
  const fs::path book = home.path() / "Documents" / "Expenses.xlsx";
  // The receipts plus repaired.pdf; scan.PDF is not counted.
  const std::size_t documents = set.size() + 1;

  auto first = run_pavix(home.path(), {"run", "receipts-to-excel"});
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(has(first.out, fmt::format("  ✓ 1. extract_pdf_totals: Processed {} PDF files, "
                                         "extracted {} totals\n",
                                         documents, expected.size())))
      << first.out;
  EXPECT_TRUE(has(first.out, fmt::format("  ✓ 2. append_to_excel: Added {} rows to Expenses.xlsx\n",
                                         expected.size())));
  EXPECT_TRUE(has(first.out, "  • Excel file(s) updated:\n    " + book.string() + "\n"));
  std::string log = testing::read_text(home.pavix_dir() / "logs" / "pavix.log");
  // The reader's complaint about the repaired file goes to the debug log, not to the output.
  EXPECT_TRUE(has(log, " - DEBUG - PDF reader on repaired.pdf: ")) << log;

  // The workbook is read back with openpyxl, outside the program, printing its sheet names and
  // every row's values as JSON.
  ProcessResult check = run_process({"/usr/bin/python3", "-c", R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({"sheets": wb.sheetnames,
                  "rows": [list(r) for r in wb["Expenses"].iter_rows(values_only=True)]}))
)PY",
                                     book.string()});
  ASSERT_EQ(check.exit_code, 0) << check.err;
  Json wb = Json::parse(check.out);
  // The default first sheet stays, and the appended rows go to a new "Expenses" sheet.
  EXPECT_EQ(wb["sheets"], Json::parse(R"(["Sheet", "Expenses"])"));
  const Json& rows = wb["rows"];
  // One header row plus one row per receipt with a total.
  ASSERT_EQ(rows.size(), expected.size() + 1);
  EXPECT_EQ(rows[0], Json::parse(R"(["Date", "Receipt Date", "File", "Amount", "Currency"])"));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::string file = rows[i][2];
    ASSERT_TRUE(expected.count(file)) << file;
    EXPECT_NEAR(rows[i][3].get<double>(), expected[file], 1e-9) << file;
    // The currency and the date the receipt shows; the currency setting where it shows none.
    EXPECT_EQ(rows[i][4], currency[file]) << file;
    EXPECT_EQ(rows[i][1], date[file]) << file;
    // The first column is the run's own time stamp; only its length of at least 19 characters is
    // checked, not its value.
    EXPECT_EQ(rows[i][0].get<std::string>().size() >= 19, true);
  }

  // The workbook's bytes, so the second run can be shown to change nothing.
  const std::string workbook_bytes = testing::read_text(book);
  auto second = run_pavix(home.path(), {"run", "receipts-to-excel"});
  EXPECT_EQ(second.exit_code, 0);
  // Receipts handled by the first run are not read again.
  EXPECT_TRUE(has(second.out, "  ✓ 1. extract_pdf_totals: No new PDF files to process\n"))
      << second.out;
  EXPECT_TRUE(has(second.out, "  ✓ 2. append_to_excel: No data to append\n"));
  EXPECT_FALSE(has(second.out, "Excel file(s) updated"));
  EXPECT_EQ(testing::read_text(book), workbook_bytes);
}

// PDF and workbook libraries live in the modules, never in the program itself.
TEST(ReceiptsWorkflow, ProgramLinksNoDocumentLibraries) {
  ProcessResult ldd = run_process({"/usr/bin/ldd", testing::pavix_binary().string()});
  ASSERT_EQ(ldd.exit_code, 0);
  // Each name is searched for as a substring anywhere in ldd's listing of linked libraries.
  for (const char* library : {"poppler", "libzip", "pugixml"}) {
    EXPECT_FALSE(has(ldd.out, library)) << ldd.out;
  }
}

}  // namespace
}  // namespace pavix
