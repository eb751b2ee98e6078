// The receipts workflow meeting what a user's machine does to it: two runs at once, two
// workflows appending to one workbook, and a table of disruptions (Ctrl-C, a kill, failed
// appends, special files among the receipts, a state that cannot be saved, a name that is not
// UTF-8, a symlinked or read-only workbook). After the cause is gone and one more run, each
// receipt is in the workbook exactly once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "storage/state_manager.hpp"
#include "support/cli_runner.hpp"
#include "support/eventually.hpp"
#include "support/pdf_writer.hpp"
#include "support/receipts.hpp"
#include "support/receipts_workflow.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/file_lock.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::has;

// Polls often: the moments waited for here pass quickly.
bool eventually(const std::function<bool()>& condition) {
  return testing::eventually(condition, 30s, 2ms);
}
using testing::run_pavix;

// Row 0 is the header, so 150 receipts need 151 rows. Every name must appear once, and each amount
// must match its total within 1e-9.
void expect_each_once(const Json& rows, const std::map<std::string, double>& totals) {
  std::map<std::string, int> counts = testing::file_counts(rows);
  EXPECT_EQ(rows.size(), totals.size() + 1);
  for (const auto& [name, total] : totals) EXPECT_EQ(counts[name], 1) << name;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // A row whose name is not in totals ends the check at once.
    auto found = totals.find(rows[i][0].get<std::string>());
    ASSERT_NE(found, totals.end()) << rows[i].dump();
    EXPECT_NEAR(rows[i][1].get<double>(), found->second, 1e-9) << found->first;
  }
}

TEST(ReceiptsExactlyOnce, ASecondRunOfARunningWorkflowIsRefused) {
  testing::TempHome home;
  auto totals = testing::write_generated_receipts(home.path() / "Receipts", 0, 150);
  testing::store_receipts_workflow(home.path(), "receipts");
  // The lock path comes from StateManager, so the test watches the same file the program locks.
  const fs::path lock = StateManager::run_lock_file("receipts");

  testing::SpawnedPavix first(home.path(), {"run", "receipts"});
  // Waiting until the first run holds the lock makes the second run certain to meet it.
  ASSERT_TRUE(eventually([&] { return FileLock::holder(lock) == first.pid(); })) << first.output();
  auto second = run_pavix(home.path(), {"run", "receipts"});
  EXPECT_EQ(second.exit_code, 1);
  // The refusal names the pid of the run that holds the lock.
  EXPECT_EQ(second.out,
            fmt::format("✗ Workflow 'receipts' is already running (pid {})\n", first.pid()));
  EXPECT_EQ(first.wait(), 0) << first.output();

  expect_each_once(testing::workbook_rows(home.path() / "Documents" / "Expenses.xlsx"), totals);
  // Only the run that ran is in the history.
  Json history = StateManager("receipts").get_execution_history(10);
  EXPECT_EQ(history.size(), 1u);
  // A preview never waits for or takes the lock.
  EXPECT_EQ(run_pavix(home.path(), {"run", "receipts", "--preview"}).exit_code, 0);
}

TEST(ReceiptsExactlyOnce, TwoWorkflowsAppendingToOneWorkbookKeepEveryRow) {
  testing::TempHome home;
  auto totals = testing::write_generated_receipts(home.path() / "North", 0, 60);
  // Starting at 1000 keeps south's names apart from north's. std::map::insert ignores keys already
  // present, so a clash would silently shrink totals.
  auto south = testing::write_generated_receipts(home.path() / "South", 1000, 60);
  totals.insert(south.begin(), south.end());
  testing::store_receipts_workflow(home.path(), "north", "~/North");
  testing::store_receipts_workflow(home.path(), "south", "~/South");

  // Both runs are started before either is waited on, so they append to one workbook at the same
  // time.
  testing::SpawnedPavix north(home.path(), {"run", "north"});
  testing::SpawnedPavix south_run(home.path(), {"run", "south"});
  EXPECT_EQ(north.wait(), 0) << north.output();
  EXPECT_EQ(south_run.wait(), 0) << south_run.output();
  expect_each_once(testing::workbook_rows(home.path() / "Documents" / "Expenses.xlsx"), totals);
  // No lock file is left beside the workbook once both runs end.
  EXPECT_FALSE(fs::exists(home.path() / "Documents" / ".Expenses.xlsx.pavix-lock"));
}

// What a disruption does to one run; the cause is then removed and the workflow run once more.
struct Disruption {
  // This name is shown by SCOPED_TRACE in any failure of the case.
  const char* name;
  // The number of generated receipts the case starts with.
  int receipts;
  // Prepares the cause (and may add receipts of its own to `totals`).
  std::function<void(const fs::path& home, std::map<std::string, double>& totals)> cause;
  // Runs the disrupted run and checks what it says.
  std::function<void(const fs::path& home)> disrupted_run;
  // Undoes the cause before the final runs.
  std::function<void(const fs::path& home)> remove_cause;
};

fs::path book_of(const fs::path& home) {
  return home / "Documents" / "Expenses.xlsx";
}

fs::path journal_of(const fs::path& home) {
  return home / ".pavix" / "state" / "receipts_state.journal";
}

// Stops the run once it has made some pending marks.
std::function<void(const fs::path&)> stopped_by(int signal_number, int expected_exit) {
  // The lambda captures by value because it runs after stopped_by has returned.
  return [=](const fs::path& home) {
    testing::SpawnedPavix run(home, {"run", "receipts"});
    // Waits until the journal holds a pending mark, so the run is stopped part way through its
    // receipts.
    bool marking =
        eventually([&] { return has(testing::read_text(journal_of(home)), "\"op\":\"pending\""); });
    // The signal is sent even if the wait timed out, so the child is still waited on below. The
    // wait's result is checked only afterwards.
    run.signal(signal_number);
    EXPECT_TRUE(marking);
    // The expected exit is 130 (128 + 2) after SIGINT and 128 + 9 = 137 after SIGKILL.
    EXPECT_EQ(run.wait(), expected_exit) << run.output();
  };
}

// The lambda keeps its own copy of shown.
std::function<void(const fs::path&)> run_expecting(int exit_code, std::string shown) {
  return [=](const fs::path& home) {
    auto run = run_pavix(home, {"run", "receipts"});
    EXPECT_EQ(run.exit_code, exit_code) << run.out;
    EXPECT_TRUE(has(run.out, shown)) << run.out;
  };
}

// Used by cases that have no cause to undo.
void nothing(const fs::path&) {}

void make_book(const fs::path& home) {
  fs::create_directories(book_of(home).parent_path());
  // Makes a real workbook with a header row, so the read-only case has an existing file to
  // protect.
  ProcessResult made = run_process({"/usr/bin/python3", "-c", R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Expenses"
ws.append(["File", "Amount", "Currency", "Receipt Date"])
wb.save(sys.argv[1])
)PY",
                                    book_of(home).string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

TEST(ReceiptsExactlyOnce, EachReceiptOnceAfterADisruptionAndOneMoreRun) {
  const Disruption disruptions[] = {
      {"Ctrl-C while reading", 120, nullptr, stopped_by(SIGINT, 130), nothing},
      {"killed while reading", 120, nullptr, stopped_by(SIGKILL, 128 + SIGKILL), nothing},
      {"the workbook path is a folder", 12,
       [](const fs::path& home, auto&) { fs::create_directories(book_of(home)); },
       run_expecting(0, "✗ 2. append_to_excel: Error loading Excel file: "),
       [](const fs::path& home) { fs::remove(book_of(home)); }},
      {"a damaged workbook", 12,
       [](const fs::path& home, auto&) { testing::write_text(book_of(home), "not a zip"); },
       run_expecting(0, "✗ 2. append_to_excel: Error loading Excel file: "),
       [](const fs::path& home) { fs::remove(book_of(home)); }},
      {"a sheet name a workbook cannot have", 12,
       [](const fs::path& home, auto&) {
         // A slash is not allowed in a workbook's sheet names. After the refusal, the stored
         // workflow is put back to its defaults.
         testing::store_receipts_workflow(home, "receipts", "~/Receipts",
                                          "~/Documents/Expenses.xlsx", "Expenses 2024/25");
       },
       run_expecting(0, "✗ 2. append_to_excel: Invalid sheet name: "),
       [](const fs::path& home) { testing::store_receipts_workflow(home, "receipts"); }},
      {"a read-only workbook", 12,
       [](const fs::path& home, auto&) {
         make_book(home);
         // Mode 0444 makes the workbook read-only. The later 0644 restores writing for the final
         // runs.
         fs::permissions(book_of(home), fs::perms(0444));
       },
       [](const fs::path& home) {
         const std::string before = testing::read_text(book_of(home));
         run_expecting(0, "is read-only")(home);
         // A refused append must leave the workbook's bytes unchanged.
         EXPECT_EQ(testing::read_text(book_of(home)), before);
       },
       [](const fs::path& home) { fs::permissions(book_of(home), fs::perms(0644)); }},
      {"a state that cannot be saved", 12,
       [](const fs::path& home, auto&) { fs::create_directories(journal_of(home)); },
       [](const fs::path& home) {
         auto run = run_pavix(home, {"run", "receipts"});
         // The run is refused with exit 1 before anything is written, so no workbook exists
         // afterwards.
         EXPECT_EQ(run.exit_code, 1);
         EXPECT_TRUE(has(run.out, "✗ Cannot run workflow 'receipts': ")) << run.out;
         EXPECT_FALSE(fs::exists(book_of(home)));
       },
       [](const fs::path& home) { fs::remove(journal_of(home)); }},
      {"a FIFO named like a receipt", 12,
       [](const fs::path& home, auto&) {
         // The FIFO has no writer here, so reading it would block. The run must skip it and say
         // so.
         ASSERT_EQ(::mkfifo((home / "Receipts" / "x.pdf").c_str(), 0644), 0);
       },
       run_expecting(0, "(skipped 1 file that is not a regular file: x.pdf)"),
       [](const fs::path& home) { fs::remove(home / "Receipts" / "x.pdf"); }},
      {"a link to /dev/zero named like a receipt", 12,
       [](const fs::path& home, auto&) {
         // Reading /dev/zero would never end, so the link is skipped like the FIFO.
         fs::create_symlink("/dev/zero", home / "Receipts" / "zero.pdf");
       },
       run_expecting(0, "(skipped 1 file that is not a regular file: zero.pdf)"),
       [](const fs::path& home) { fs::remove(home / "Receipts" / "zero.pdf"); }},
      {"a name that is not UTF-8", 12,
       [](const fs::path& home, auto& totals) {
         double total = 0;
         // The 0xE9 byte on its own is not valid UTF-8.
         testing::write_pdf(home / "Receipts" / "caf\xe9.pdf",
                            {testing::generated_receipt(7, 3, &total)});
         // The workbook shows the name with U+FFFD, the replacement character, in place of the
         // invalid byte.
         totals["caf\uFFFD.pdf"] = total;
       },
       run_expecting(0, "extracted 13 totals"), nothing},
  };
  for (const Disruption& d : disruptions) {
    SCOPED_TRACE(d.name);
    // Each case starts from a fresh home.
    testing::TempHome home;
    auto totals = testing::write_generated_receipts(home.path() / "Receipts", 0, d.receipts);
    testing::store_receipts_workflow(home.path(), "receipts");
    // cause is null for the signal cases.
    if (d.cause) d.cause(home.path(), totals);
    d.disrupted_run(home.path());
    d.remove_cause(home.path());
    // One more run after the cause is gone must finish cleanly and leave each receipt in the
    // workbook once.
    auto again = run_pavix(home.path(), {"run", "receipts"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
    expect_each_once(testing::workbook_rows(book_of(home.path())), totals);
    // And a run after that adds nothing.
    auto idle = run_pavix(home.path(), {"run", "receipts"});
    // A third run finds no new PDFs and leaves the workbook as it was.
    EXPECT_TRUE(has(idle.out, "No new PDF files to process")) << idle.out;
    expect_each_once(testing::workbook_rows(book_of(home.path())), totals);
  }
}

TEST(ReceiptsExactlyOnce, ASymlinkedWorkbookIsWrittenThroughToItsTarget) {
  testing::TempHome home;
  auto totals = testing::write_generated_receipts(home.path() / "Receipts", 0, 6);
  testing::store_receipts_workflow(home.path(), "receipts");
  fs::create_directories(home.path() / "Documents");
  fs::create_directories(home.path() / "Shared");
  // The relative target resolves from Documents to Shared/Real.xlsx.
  fs::create_symlink("../Shared/Real.xlsx", book_of(home.path()));  // dangling until written

  auto first = run_pavix(home.path(), {"run", "receipts"});
  EXPECT_EQ(first.exit_code, 0) << first.out;
  // The link stays a link, and the rows are read from its target.
  EXPECT_TRUE(fs::is_symlink(book_of(home.path())));
  expect_each_once(testing::workbook_rows(home.path() / "Shared" / "Real.xlsx"), totals);

  // Four more receipts, starting at 6, make ten in all.
  auto more = testing::write_generated_receipts(home.path() / "Receipts", 6, 4);
  totals.insert(more.begin(), more.end());
  EXPECT_EQ(run_pavix(home.path(), {"run", "receipts"}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(book_of(home.path())));
  expect_each_once(testing::workbook_rows(home.path() / "Shared" / "Real.xlsx"), totals);
  // The first entry in Shared must be the target itself. Dereferencing the iterator requires
  // Shared not to be empty.
  EXPECT_EQ(fs::directory_iterator(home.path() / "Shared")->path().filename(), "Real.xlsx");
}

TEST(ReceiptsExactlyOnce, AWorkflowDeletedAndMadeAgainStartsAfresh) {
  testing::TempHome home;
  auto totals = testing::write_generated_receipts(home.path() / "Receipts", 0, 5);
  testing::store_receipts_workflow(home.path(), "receipts");
  ASSERT_EQ(run_pavix(home.path(), {"run", "receipts"}).exit_code, 0);

  // delete asks for confirmation, which is answered yes on stdin.
  auto deleted = run_pavix(home.path(), {"delete", "receipts"}, "yes\n");
  EXPECT_EQ(deleted.exit_code, 0) << deleted.out;
  bool set_aside = false;
  // After delete, the old state is kept under a name containing .deleted- rather than removed.
  for (const auto& entry : fs::directory_iterator(home.pavix_dir() / "state")) {
    set_aside = set_aside || has(entry.path().filename().string(), "receipts_state.json.deleted-");
  }
  EXPECT_TRUE(set_aside);

  // The workflow is made again with a new workbook, so that workbook's rows come only from the new
  // run.
  testing::store_receipts_workflow(home.path(), "receipts", "~/Receipts", "~/Documents/Again.xlsx");
  auto again = run_pavix(home.path(), {"run", "receipts"});
  // All 5 receipts are processed again, showing that the set-aside state is not reused.
  EXPECT_TRUE(has(again.out, "Processed 5 PDF files, extracted 5 totals")) << again.out;
  expect_each_once(testing::workbook_rows(home.path() / "Documents" / "Again.xlsx"), totals);
}

}  // namespace
}  // namespace pavix
