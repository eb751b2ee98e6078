// The receipts workflow killed at any moment, as a laptop lid, the OOM killer or a reboot would
// end it: after a SIGKILL of the real pavix process and one more run, every receipt is in the
// workbook exactly once, the workbook is valid, and none of the rows it held before changed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/cli_runner.hpp"
#include "support/receipts_workflow.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReceiptsCrashTest : public ::testing::Test {
 protected:
  static constexpr int kOld = 20;   // receipts already in the workbook before the killed run
  static constexpr int kNew = 280;  // receipts the killed run was reading

  // A fresh HOME whose workbook already holds the rows of kOld receipts, with kNew new
  // receipts waiting.
  void set_up_home() {
    home.reset();
    home.emplace();
    totals = testing::write_generated_receipts(receipts(), 0, kOld);
    testing::store_receipts_workflow(home->path(), "receipts");
    testing::CliRun first = testing::run_pavix(home->path(), {"run", "receipts"});
    ASSERT_EQ(first.exit_code, 0) << first.out;
    rows_before = testing::workbook_rows(book());
    ASSERT_EQ(rows_before.size(), 1u + kOld);
    auto fresh = testing::write_generated_receipts(receipts(), kOld, kNew);
    totals.insert(fresh.begin(), fresh.end());
  }

  // One more run, then the workbook: valid, each receipt once with its total, old rows as
  // they were.
  void expect_each_receipt_once_after_one_more_run(const std::string& scenario) {
    SCOPED_TRACE(scenario);
    testing::CliRun final_run = testing::run_pavix(home->path(), {"run", "receipts"});
    EXPECT_EQ(final_run.exit_code, 0) << final_run.out;
    Json rows;
    ASSERT_NO_THROW(rows = testing::workbook_rows(book()));
    ASSERT_EQ(rows.size(), 1u + kOld + kNew);
    for (std::size_t i = 0; i < rows_before.size(); ++i) EXPECT_EQ(rows[i], rows_before[i]) << i;
    std::map<std::string, int> counts = testing::file_counts(rows);
    EXPECT_EQ(counts.size(), totals.size());
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::string name = rows[i][0];
      ASSERT_TRUE(totals.count(name)) << name;
      EXPECT_EQ(counts[name], 1) << name;
      EXPECT_NEAR(rows[i][1].get<double>(), totals[name], 1e-9) << name;
    }
  }

  fs::path receipts() const { return home->path() / "Receipts"; }
  fs::path book() const { return home->path() / "Documents" / "Expenses.xlsx"; }

  std::optional<testing::TempHome> home;
  std::map<std::string, double> totals;
  Json rows_before;
};

// Killed at the moments that matter most: after the first, a middle and the last mark, with
// the workbook's intent journaled but not yet renamed, just after the rename, and just before
// the marks are committed.
TEST_F(ReceiptsCrashTest, KilledAtNamedPoints) {
  for (const std::string point : {"after-mark:1", "after-mark:140", "after-mark:280",
                                  "after-intent", "after-rename", "before-commit"}) {
    set_up_home();
    testing::CliRun killed =
        testing::run_pavix(home->path(), {"run", "receipts"}, "", {"PAVIX_TEST_ABORT_AT=" + point});
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << point << "\n" << killed.out;
    expect_each_receipt_once_after_one_more_run(point);
  }
}

// Killed from outside after delays that step through a whole run.
TEST_F(ReceiptsCrashTest, KilledAfterSteppedDelays) {
  set_up_home();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testing::run_pavix(home->path(), {"run", "receipts"}).exit_code, 0);
  const auto whole_run = std::chrono::steady_clock::now() - start;

  constexpr int kSteps = 10;
  for (int step = 1; step < kSteps; ++step) {
    set_up_home();
    const auto delay = whole_run * step / kSteps;
    testing::SpawnedPavix run(home->path(), {"run", "receipts"});
    std::this_thread::sleep_for(delay);
    run.signal(SIGKILL);
    run.wait();
    expect_each_receipt_once_after_one_more_run(
        fmt::format("killed after {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
  }
}

}  // namespace
}  // namespace pavix
