// The data actions in the real program: the data module loads on first use, and the rows a
// filter keeps reach the next action (a workbook) through the previous-data convention.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

TEST(DataActionsCli, FilteredRowsGoIntoAWorkbook) {
  testing::TempHome home;
  testing::write_text(home.path() / "Documents" / "sales.csv",
                      "Date,Amount,Status\r\n2024-01-02,1500,completed\r\n"
                      "2024-01-03,200,completed\r\n2024-01-04,\"2,500\",pending\r\n"
                      "2024-01-05,3000,completed\r\n");
  testing::store_workflow(home.path(), "big-sales", Json::parse(R"([
        {"type": "csv_filter", "input_file": "~/Documents/sales.csv",
         "output_file": "~/Documents/out/big.csv",
         "conditions": [{"column": "Amount", "operator": ">", "value": "1000"},
                        {"column": "Status", "value": "completed"}]},
        {"type": "append_to_excel", "file": "~/Documents/Big.xlsx", "columns": ["Date", "Amount"],
         "use_previous_data": true}
      ])"));
  auto run = testing::run_pavix(home.path(), {"run", "big-sales"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "Filtered 2 rows from 4 total")) << run.out;
  EXPECT_EQ(testing::read_text(home.path() / "Documents" / "out" / "big.csv"),
            "Date,Amount,Status\r\n2024-01-02,1500,completed\r\n2024-01-05,3000,completed\r\n");

  ProcessResult book =
      run_process({"/usr/bin/python3", "-c",
                   "import json, sys, openpyxl\n"
                   "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                   "print(json.dumps([list(r) for r in ws.iter_rows(values_only=True)]))\n",
                   (home.path() / "Documents" / "Big.xlsx").string()});
  ASSERT_EQ(book.exit_code, 0) << book.err;
  EXPECT_EQ(Json::parse(book.out),
            Json::parse(R"([["Date","Amount"],["2024-01-02","1500"],["2024-01-05","3000"]])"));
}

}  // namespace
}  // namespace pavix
