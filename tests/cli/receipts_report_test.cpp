// Receipts into a PDF report with the real binary: the totals action hands its records to
// create_pdf_report, and whatever stops the report (an output that cannot be written, a kill
// at any step of putting it in place), after the cause is gone and one more run the report in
// place lists every receipt exactly once.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <sstream>

#include "support/cli_runner.hpp"
#include "support/pdf_oracles.hpp"
#include "support/receipts_workflow.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

fs::path report_of(const fs::path& home) {
  return home / "Reports" / "expenses.pdf";
}

// Stores a two-step workflow named "report": the totals action runs with its default input, and
// create_pdf_report takes that action's records and writes them to the same path report_of gives.
void store_report_workflow(const fs::path& home) {
  testing::store_workflow(home, "report",
                          Json::array({{{"type", "extract_pdf_totals"}},
                                       {{"type", "create_pdf_report"},
                                        {"output_file", "~/Reports/expenses.pdf"},
                                        {"title", "Expenses"},
                                        {"columns", {"File", "Amount"}},
                                        {"use_previous_data", true}}}));
}

// How often each receipt's name is in the report, and the amount beside it.
std::map<std::string, int> listed(const fs::path& report) {
  // Counts each whitespace-separated word of the page text that starts with "receipt_", so a
  // receipt whose name shows twice counts 2 and one left out has no entry.
  std::map<std::string, int> counts;
  std::istringstream words(testing::pdf_page_text(report));
  for (std::string word; words >> word;) {
    // rfind with position 0 can only match at the start, so this is a prefix test and not a search
    // through the word.
    if (word.rfind("receipt_", 0) == 0) ++counts[word];
  }
  return counts;
}

// Fails at once if the report is missing; otherwise qpdf must find no problems, there must be as
// many distinct names as receipts, and each must appear exactly once.
void expect_each_once(const fs::path& home, const std::map<std::string, double>& totals) {
  ASSERT_TRUE(fs::exists(report_of(home)));
  EXPECT_EQ(testing::qpdf_problems(report_of(home)), "");
  std::map<std::string, int> counts = listed(report_of(home));
  // Compared before the loop because the loop's counts[name] adds a zero entry for any receipt not
  // listed.
  EXPECT_EQ(counts.size(), totals.size());
  for (const auto& [name, total] : totals) EXPECT_EQ(counts[name], 1) << name;
}

TEST(ReceiptsReport, EveryReceiptOnceAndAnEmptyRunLeavesTheReport) {
  testing::TempHome home;
  // Writes generated receipts into ~/Receipts and keeps their totals keyed by file name, which is
  // what the report is checked against.
  auto totals = testing::write_generated_receipts(home.path() / "Receipts", 0, 30);
  store_report_workflow(home.path());
  testing::CliRun first = testing::run_pavix(home.path(), {"run", "report"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_TRUE(has(first.out, "✓ 2. create_pdf_report: Created professional PDF report at: "))
      << first.out;
  expect_each_once(home.path(), totals);
  // The exact bytes of the first report, so the second run can be shown to leave it untouched.
  const std::string report = testing::read_text(report_of(home.path()));

  // Nothing new: nothing to report, and the report of the last receipts stays.
  testing::CliRun second = testing::run_pavix(home.path(), {"run", "report"});
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_TRUE(has(second.out, "create_pdf_report: No data to create report")) << second.out;
  EXPECT_EQ(testing::read_text(report_of(home.path())), report);
}

// One way a run can be stopped: cause sets it up, disrupted_run runs and checks what it shows, and
// remove_cause undoes it before the final run.
struct Disruption {
  const char* name;
  std::function<void(const fs::path& home)> cause;
  std::function<void(const fs::path& home)> disrupted_run;
  std::function<void(const fs::path& home)> remove_cause;
};

// The run is expected to exit 0 even when the report action fails, because a failing action leaves
// the run partial rather than failed.
std::function<void(const fs::path&)> run_expecting(const std::string& shown) {
  return [=](const fs::path& home) {
    testing::CliRun run = testing::run_pavix(home, {"run", "report"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(has(run.out, shown)) << run.out;
  };
}

// PAVIX_TEST_ABORT_AT names the step where the program is killed; an exit code of 128 plus the
// signal number (128 + 9 = 137) is how run_pavix reports a death by SIGKILL.
std::function<void(const fs::path&)> killed_at(const std::string& point) {
  return [=](const fs::path& home) {
    testing::CliRun run =
        testing::run_pavix(home, {"run", "report"}, "", {"PAVIX_TEST_ABORT_AT=" + point});
    EXPECT_EQ(run.exit_code, 128 + SIGKILL) << run.out;
  };
}

// The kill cases need no setup and nothing to undo.
void nothing(const fs::path&) {}

TEST(ReceiptsReport, EachReceiptOnceAfterADisruptionAndOneMoreRun) {
  const Disruption disruptions[] = {
      {"the report path is a folder",
       [](const fs::path& home) { fs::create_directories(report_of(home)); },
       run_expecting("✗ 2. create_pdf_report: Failed to create PDF: "),
       [](const fs::path& home) { fs::remove(report_of(home)); }},
      {"a read-only report",
       [](const fs::path& home) {
         testing::write_text(report_of(home), "an older report");
         // Mode 0444 leaves the old report readable but not writable.
         fs::permissions(report_of(home), fs::perms(0444));
       },
       [](const fs::path& home) {
         run_expecting("is read-only")(home);
         // The refused write must not have touched the older report.
         EXPECT_EQ(testing::read_text(report_of(home)), "an older report");
       },
       [](const fs::path& home) { fs::permissions(report_of(home), fs::perms(0644)); }},
      {"killed once the intent is journaled", nothing, killed_at("after-intent"), nothing},
      {"killed once the report is in place", nothing, killed_at("after-rename"), nothing},
      {"killed before the marks are settled", nothing, killed_at("before-commit"), nothing},
  };
  for (const Disruption& disruption : disruptions) {
    SCOPED_TRACE(disruption.name);
    // A fresh home for each case, so marks left by one disruption cannot affect the next.
    testing::TempHome home;
    auto totals = testing::write_generated_receipts(home.path() / "Receipts", 0, 12);
    store_report_workflow(home.path());
    disruption.cause(home.path());
    disruption.disrupted_run(home.path());
    disruption.remove_cause(home.path());
    // Whether or not the disrupted run got the report into place, this run must end with every
    // receipt listed exactly once.
    testing::CliRun again = testing::run_pavix(home.path(), {"run", "report"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
    expect_each_once(home.path(), totals);
    // No temporary file of an interrupted report is left beside it.
    for (const auto& entry : fs::directory_iterator(report_of(home.path()).parent_path())) {
      EXPECT_EQ(entry.path().filename(), "expenses.pdf");
    }
  }
}

}  // namespace
}  // namespace pavix
