// Text comparison and replacement as whole processes on the same input as their peers:
// - compare_files of two 10,000-line files with 1% of the lines changed (line mode, with the
//   report), beside Python's difflib doing the same work (ndiff listing, counts, ratio, report);
// - find_and_replace_in_files over 10,000 small files, beside find + sed -i.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

// kLines is the line count of each compared version and kFiles is the number of pages for
// find-and-replace. Both also serve as the item counts passed to report.
constexpr int kLines = 10000;
constexpr int kFiles = 10000;

// The small fixed vocabulary from which random_line draws its words.
const char* const kWords[] = {"the",     "contract", "party",  "shall",   "payment", "within",
                              "thirty",  "days",     "notice", "written", "term",    "agreement",
                              "renewal", "landlord", "tenant", "deposit", "of",      "and",
                              "to",      "in",       "any",    "such",    "rent",    "premises"};

// Joins 4 to 14 random words with single spaces, and about one line in ten is then cleared to a
// lone newline. The rng is shared with the caller, so the order of draws fixes the text for a
// given seed.
std::string random_line(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(4, 14);
  std::uniform_int_distribution<int> word(0, std::size(kWords) - 1);
  std::string line;
  for (int n = count(rng), i = 0; i < n; ++i) {
    if (i) line += ' ';
    line += kWords[word(rng)];
  }
  if (rng() % 10 == 0) line.clear();  // blank lines, which become popular
  return line + "\n";
}

// Two versions of a document: 1% of the lines changed (a word replaced, or the line replaced,
// deleted or a new one inserted).
void write_versions(const fs::path& first, const fs::path& second) {
  // The fixed seed gives the same two files on every bench run.
  std::mt19937 rng(42);
  std::ofstream a(first, std::ios::binary);
  std::ofstream b(second, std::ios::binary);
  for (int i = 0; i < kLines; ++i) {
    const std::string line = random_line(rng);
    a << line;
    // About one line in a hundred is changed, and every other line is written unchanged to both
    // files.
    if (rng() % 100 != 0) {
      b << line;
      continue;
    }
    switch (rng() % 4) {
      case 0: {  // a word changed
        std::string changed = line;
        // The inserted word goes after the first word. A line with no space gets it at the front,
        // so "\n" becomes " amended\n" and "the\n" becomes " amendedthe\n".
        const std::size_t at = changed.find(' ');
        changed.insert(at == std::string::npos ? 0 : at, " amended");
        b << changed;
        break;
      }
      case 1:
        b << random_line(rng);
        break;
      case 2:
        break;  // deleted
      default:
        b << line << random_line(rng);  // one inserted after it
    }
  }
}

// The Python peer reads both files and builds the ndiff listing. It counts the added and removed
// lines, computes the SequenceMatcher ratio and writes a report capped at the first 1000 listing
// lines.
const char* kPythonCompare = R"PY(
import difflib, sys
def read(p):
    with open(p, encoding="utf-8", errors="ignore") as f:
        return f.readlines()
a, b = read(sys.argv[1]), read(sys.argv[2])
diff = list(difflib.ndiff(a, b))
added = sum(1 for d in diff if d.startswith("+ "))
removed = sum(1 for d in diff if d.startswith("- "))
ratio = difflib.SequenceMatcher(None, a, b).ratio() * 100
with open(sys.argv[3], "w", encoding="utf-8") as f:
    f.write("File Comparison Report\n" + "=" * 50 + "\n\n")
    f.write(f"Similarity: {ratio:.1f}%\n\nDifferences:\n" + "-" * 50 + "\n")
    f.write("\n".join(diff[:1000]))
    if len(diff) > 1000:
        f.write(f"\n\n... and {len(diff) - 1000} more differences\n")
)PY";

// Built once on first use and shared by every case. It holds the two versions, the compare
// workflow, the 10,000 pages and the two replace workflows, and main removes it after all
// benchmarks.
const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = pavix::bench::make_home();
    fs::create_directories(h / "Docs");
    write_versions(h / "Docs" / "v1.txt", h / "Docs" / "v2.txt");
    pavix::bench::write_workflow(h, {{"id", "compare"},
                                     {"instruction", "Compare the two versions"},
                                     {"triggers", pavix::Json::array()},
                                     {"actions",
                                      {{{"type", "compare_files"},
                                        {"file1", "~/Docs/v1.txt"},
                                        {"file2", "~/Docs/v2.txt"},
                                        {"output_file", "~/Docs/report.txt"}}}}});
    // 10,000 small files in 100 folders, each holding the text to replace twice.
    for (int i = 0; i < kFiles; ++i) {
      // Pages 0 to 99 go in part_0, pages 100 to 199 in part_1, and so on. Each folder is created
      // at its first page, the one with i divisible by 100.
      const fs::path folder = h / "Site" / ("part_" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder / ("page_" + std::to_string(i) + ".html"))
          << "<p>Copyright 2024 Example Corp</p>\n<p>Some text of page " << i
          << "</p>\n<footer>2024 Example Corp</footer>\n";
    }
    // replace-forward turns 2024 into 2025 and replace-back turns 2025 into 2024, so the pages can
    // be switched back and forth between runs.
    for (const char* direction : {"forward", "back"}) {
      const bool forward = std::string(direction) == "forward";
      pavix::bench::write_workflow(
          h, {{"id", std::string("replace-") + direction},
              {"instruction", "Replace the company name"},
              {"triggers", pavix::Json::array()},
              {"actions",
               {{{"type", "find_and_replace_in_files"},
                 {"folder", "~/Site"},
                 {"find", forward ? "2024 Example Corp" : "2025 Example Corp"},
                 {"replace", forward ? "2025 Example Corp" : "2024 Example Corp"},
                 {"file_pattern", "*.html"}}}}});
    }
    return h;
  }();
  return home;
}

// Each iteration is a full pavix run of the compare workflow on processor 0 only, the same limit
// given to the Python peer.
void BM_CompareFiles_Pavix(benchmark::State& state) {
  const fs::path& home = bench_home();
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    pavix::bench::Measured m = pavix::bench::run_pavix(home, {"run", "compare"}, 1);
    if (m.exit_code != 0) state.SkipWithError("pavix failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, kLines);
}

void BM_CompareFiles_PythonDifflib(benchmark::State& state) {
  const fs::path& home = bench_home();
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    pavix::bench::Measured m = pavix::bench::run_program(
        {"/usr/bin/python3", "-c", kPythonCompare, (home / "Docs" / "v1.txt").string(),
         (home / "Docs" / "v2.txt").string(), (home / "Docs" / "report_py.txt").string()},
        home, 1);
    if (m.exit_code != 0) state.SkipWithError("python failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, kLines);
}

// Each run replaces the text in every file; runs alternate between the two directions so that
// every run finds the same work.
void BM_FindReplace_Pavix(benchmark::State& state) {
  const fs::path& home = bench_home();
  std::vector<pavix::bench::Measured> runs;
  bool forward = true;
  for (auto _ : state) {
    pavix::bench::Measured m =
        pavix::bench::run_pavix(home, {"run", forward ? "replace-forward" : "replace-back"}, 0);
    if (m.exit_code != 0) state.SkipWithError("pavix failed");
    runs.push_back(m);
    // The direction flips only after the run is recorded, so the first run always goes forward.
    forward = !forward;
  }
  // After an odd number of runs the pages hold 2025. One untimed run turns them back to 2024, so
  // later cases and bench runs start from the same files.
  if (!forward) pavix::bench::run_pavix(home, {"run", "replace-back"}, 0);
  pavix::bench::report(state, runs, kFiles);
}

// The same alternation done with find and sed -i in place. The "+" form of -exec hands many files
// to each sed.
void BM_FindReplace_FindSed(benchmark::State& state) {
  const fs::path& home = bench_home();
  std::vector<pavix::bench::Measured> runs;
  bool forward = true;
  for (auto _ : state) {
    const std::string script = forward ? "s/2024 Example Corp/2025 Example Corp/g"
                                       : "s/2025 Example Corp/2024 Example Corp/g";
    pavix::bench::Measured m =
        pavix::bench::run_program({"/usr/bin/find", (home / "Site").string(), "-type", "f", "-name",
                                   "*.html", "-exec", "/usr/bin/sed", "-i", script, "{}", "+"},
                                  home, 0);
    if (m.exit_code != 0) state.SkipWithError("find/sed failed");
    runs.push_back(m);
    forward = !forward;
  }
  // Restores 2024 in the pages when the last timed run went forward.
  if (!forward) {
    pavix::bench::run_program(
        {"/usr/bin/find", (home / "Site").string(), "-type", "f", "-exec", "/usr/bin/sed", "-i",
         "s/2025 Example Corp/2024 Example Corp/g", "{}", "+"},
        home, 0);
  }
  pavix::bench::report(state, runs, kFiles);
}

// Six iterations give equal numbers of forward and back runs. Real time is reported because the
// work happens in child processes, not in the measuring thread.
void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_CompareFiles_Pavix)->Apply(settings);
BENCHMARK(BM_CompareFiles_PythonDifflib)->Apply(settings);
BENCHMARK(BM_FindReplace_Pavix)->Apply(settings);
BENCHMARK(BM_FindReplace_FindSed)->Apply(settings);

// The shared home is removed only after every benchmark has run, so all cases reuse the same
// generated inputs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_home());
}
