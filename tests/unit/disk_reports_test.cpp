// analyze_disk_space and monitor_disk_space on real trees under a temporary HOME: the largest
// folders and files with the GB/MB switch, links never followed (a loop among them), hard links
// counted once, the parallel walk against `find`, and the volume figures against `stat -f`.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "actions/common/parallel_walk.hpp"
#include "actions/common/tree_size.hpp"
#include "actions/files/file_actions.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/action_runner.hpp"
#include "support/action_test.hpp"
#include "support/system_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "support/unprivileged.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::write_text;

// Binary units: 1 MB is 2^20 bytes and 1 GB is 2^30 bytes, so 1536 MB is exactly 1.5 GB in the
// checks below.
constexpr std::uintmax_t kMB = 1048576;
constexpr double kGigabyte = 1073741824.0;

// A file of `bytes` bytes that takes no room on disk.
void sparse_file(const fs::path& path, std::uintmax_t bytes) {
  // Writing an empty file and then resizing it leaves a hole, so sizes of a gigabyte cost no disk
  // space; the expected figures hold only if the walk counts each file's length.
  write_text(path, "");
  fs::resize_file(path, bytes);
}

class DiskReportsTest : public testing::ActionTest {
 protected:
  // h, out, log() and run() used below come from the ActionTest base.
  DiskReportsTest() : ActionTest("disk-test") {}

  ActionResult analyze(Json action) {
    // The type is set here, so each test passes only the settings it varies.
    action["type"] = "analyze_disk_space";
    return run(&actions::analyze_disk_space, action);
  }

  // The names and sizes of a list of size records: "name size_mb size_gb type".
  static std::vector<std::string> listed(const Json& records) {
    // Dumping size_mb and size_gb shows the stored number as it is, so a whole value still reads
    // 1536.0 and a rounded one 0.98.
    std::vector<std::string> lines;
    for (const Json& r : records) {
      lines.push_back(r["name"].get<std::string>() + " " + r["size_mb"].dump() + " " +
                      r["size_gb"].dump() + " " + r["type"].get<std::string>());
    }
    return lines;
  }
};

// ---------------------------------------------------------------------------------------------
// analyze_disk_space

TEST_F(DiskReportsTest, TheLargestFoldersAndFilesWithTheGigabyteSwitch) {
  // big holds 1024 + 512 = 1536 MB, and 1536 / 1024 = 1.5 GB, so it prints in GB; thousand is 1000
  // / 1024 ≈ 0.977 GB, stored as 0.98 but printed in MB because it is under 1 GB.
  const fs::path d = h / "Data";
  sparse_file(d / "big" / "a.bin", 1024 * kMB);
  sparse_file(d / "big" / "more" / "b.bin", 512 * kMB);  // 1536 MB: 1.50 GB
  sparse_file(d / "thousand" / "c.bin", 1000 * kMB);     // rounds to 0.98 GB: in MB
  // nested sums files two and four levels down: 3 + 2.5 = 5.5 MB, which is about 0.0054 GB and
  // rounds to 0.01.
  sparse_file(d / "nested" / "x" / "y" / "z" / "d.bin", 3 * kMB);
  sparse_file(d / "nested" / "x" / "e.bin", 2 * kMB + kMB / 2);
  sparse_file(d / "small" / "f.bin", kMB / 2);  // below 1 MB
  fs::create_directories(d / "empty");
  // Only files directly in Data compete as files, so a.bin, b.bin and the other files inside
  // folders never appear in largest_files.
  sparse_file(d / "movie.mkv", 2048 * kMB);
  sparse_file(d / "notes.txt", kMB + kMB / 4);
  // Ten bytes falls under the default lower bound on size, so this file is left out although top_n
  // leaves room for a third file.
  write_text(d / "tiny.txt", "ten bytes!");
  // Links are neither listed nor followed.
  fs::create_directory_symlink(d / "big", d / "big_link");
  fs::create_symlink(d / "movie.mkv", d / "movie_link.mkv");

  // top_n caps each list at 3: the folders fill it, only two files clear the bound, and the
  // printed headings give the counts actually found.
  const ActionResult result = analyze({{"folder", "~/Data"}, {"top_n", 3}});
  ASSERT_TRUE(result.success) << result.message;
  const Json& data = result.data;
  EXPECT_EQ(listed(data["largest_folders"]),
            (std::vector<std::string>{"big 1536.0 1.5 folder", "thousand 1000.0 0.98 folder",
                                      "nested 5.5 0.01 folder"}));
  EXPECT_EQ(listed(data["largest_files"]),
            (std::vector<std::string>{"movie.mkv 2048.0 2.0 file", "notes.txt 1.25 0.0 file"}));
  EXPECT_EQ(data["largest_folders"][0]["path"], (d / "big").string());
  EXPECT_EQ(data["largest_files"][0]["path"], (d / "movie.mkv").string());
  // data holds the folders followed by the files, 3 + 2 = 5, which is the count given in the
  // message.
  EXPECT_EQ(data["data"].size(), 5u);
  EXPECT_EQ(data["data"][3], data["largest_files"][0]);
  // analyzed_path is the folder with ~ expanded to the home.
  EXPECT_EQ(data["analyzed_path"], d.string());

  std::vector<std::string> names;
  // The checks require exactly this key order in the result.
  for (const auto& item : data.items()) names.push_back(item.key());
  EXPECT_EQ(names, (std::vector<std::string>{"disk_total_gb", "disk_used_gb", "disk_free_gb",
                                             "disk_percent_used", "largest_folders",
                                             "largest_files", "data", "analyzed_path"}));
  EXPECT_EQ(result.message, fmt::format("Disk analysis complete: {:.2f} GB available, found 5 "
                                        "large items",
                                        data["disk_free_gb"].get<double>()));

  // The volume lines reuse the numbers from data, so this comparison checks the layout and the
  // GB/MB choice rather than the live disk figures.
  const std::string expected =
      "\n  Analyzing disk space for: " + d.string() +
      "\n  This may take a moment...\n\n"
      "  Disk Space Overview:\n"
      "    Total:     " +
      grouped_fixed(data["disk_total_gb"].get<double>(), 2) + " GB\n" +
      "    Used:      " + grouped_fixed(data["disk_used_gb"].get<double>(), 2) + " GB (" +
      fmt::format("{:.1f}", data["disk_percent_used"].get<double>()) + "%)\n" +
      "    Available: " + grouped_fixed(data["disk_free_gb"].get<double>(), 2) + " GB\n\n" +
      "  Scanning folders and files...\n\n"
      "  Top 3 Largest Folders:\n"
      "    1. big: 1.50 GB\n"
      "    2. thousand: 1000.00 MB\n"
      "    3. nested: 5.50 MB\n\n"
      "  Top 2 Largest Files:\n"
      "    1. movie.mkv: 2.00 GB\n"
      "    2. notes.txt: 1.25 MB\n\n";
  EXPECT_EQ(out, expected);
}

TEST_F(DiskReportsTest, VolumeFiguresAgreeWithStatF) {
  // An empty folder is enough: the volume figures come from the filesystem that holds it, not from
  // its contents.
  fs::create_directories(h / "Data");
  const ActionResult result = analyze({{"folder", "~/Data"}});
  ASSERT_TRUE(result.success) << result.message;
  const testing::StatF volume = testing::stat_f(h / "Data");
  // The total is compared exactly after rounding to 2 places; used and free can change between the
  // action's reading and stat -f, so they get 0.1 GB of slack and the percentage 0.2 points.
  EXPECT_EQ(result.data["disk_total_gb"].get<double>(),
            round_to(volume.total_bytes() / kGigabyte, 2));
  EXPECT_NEAR(result.data["disk_used_gb"].get<double>(), volume.used_bytes() / kGigabyte, 0.1);
  EXPECT_NEAR(result.data["disk_free_gb"].get<double>(), volume.available_bytes() / kGigabyte, 0.1);
  EXPECT_NEAR(result.data["disk_percent_used"].get<double>(),
              volume.used_bytes() / volume.total_bytes() * 100, 0.2);
}

TEST_F(DiskReportsTest, ALinkLoopIsMeasuredWithoutFollowingIt) {
  const fs::path d = h / "Data";
  // The tree holds one real megabyte; up and self would cycle without end if followed, usr would
  // pull in a large outside tree, and again.bin would count one.bin twice.
  sparse_file(d / "looped" / "sub" / "one.bin", kMB);
  fs::create_directory_symlink("..", d / "looped" / "sub" / "up");   // back to its parent
  fs::create_directory_symlink(".", d / "looped" / "sub" / "self");  // to itself
  fs::create_directory_symlink("/usr", d / "looped" / "usr");        // a big tree outside
  fs::create_symlink("one.bin", d / "looped" / "sub" / "again.bin");
  // A link at the top level must be neither listed as a folder nor followed into looped.
  fs::create_directory_symlink("looped", d / "loop_link");

  const ActionResult result = analyze({{"folder", d.string()}, {"min_size_mb", 0}});
  ASSERT_TRUE(result.success) << result.message;
  // looped at 1.0 MB shows that no link was followed or counted; largest_files is empty because
  // Data has no regular files of its own.
  EXPECT_EQ(listed(result.data["largest_folders"]),
            std::vector<std::string>{"looped 1.0 0.0 folder"});
  EXPECT_EQ(result.data["largest_files"], Json::array());
}

TEST_F(DiskReportsTest, HardLinksCountOnceInEachTree) {
  const fs::path d = h / "Data";
  // One 3 MB inode gets four names: three inside photos and one in backup.
  sparse_file(d / "photos" / "2024" / "a.jpg", 3 * kMB);
  fs::create_directories(d / "photos" / "best");
  fs::create_hard_link(d / "photos" / "2024" / "a.jpg", d / "photos" / "best" / "a.jpg");
  fs::create_hard_link(d / "photos" / "2024" / "a.jpg", d / "photos" / "a_again.jpg");
  // A name in another folder: that tree holds the file too.
  fs::create_directories(d / "backup");
  fs::create_hard_link(d / "photos" / "2024" / "a.jpg", d / "backup" / "a.jpg");
  sparse_file(d / "backup" / "b.jpg", 2 * kMB);

  const ActionResult result = analyze({{"folder", d.string()}});
  ASSERT_TRUE(result.success) << result.message;
  // photos counts the inode once, 3 MB, though three names reach it; backup counts it again along
  // with b.jpg, 3 + 2 = 5 MB, because repeats are dropped within a tree, not across trees.
  EXPECT_EQ(listed(result.data["largest_folders"]),
            (std::vector<std::string>{"backup 5.0 0.0 folder", "photos 3.0 0.0 folder"}));
}

TEST_F(DiskReportsTest, WithNoLowerBoundEmptyFoldersAndFilesAreListed) {
  const fs::path d = h / "Data";
  fs::create_directories(d / "empty");
  write_text(d / "empty.txt", "");
  write_text(d / "some" / "x.txt", "12345");
  // min_size_mb 0 lets entries of size zero through; some, at 5 bytes, still sorts before empty,
  // and both print as 0.00 MB.
  const ActionResult result = analyze({{"folder", d.string()}, {"min_size_mb", 0}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(listed(result.data["largest_folders"]),
            (std::vector<std::string>{"some 0.0 0.0 folder", "empty 0.0 0.0 folder"}));
  EXPECT_EQ(listed(result.data["largest_files"]),
            std::vector<std::string>{"empty.txt 0.0 0.0 file"});
  EXPECT_TRUE(has(out, "    1. some: 0.00 MB\n    2. empty: 0.00 MB\n")) << out;
}

TEST_F(DiskReportsTest, WithoutSubfoldersOnlyTheDirectFilesCount) {
  const fs::path d = h / "Data";
  // With include_subdirs false, inside and its 4096 MB are not counted at all, and no folder list
  // is made.
  sparse_file(d / "inside" / "huge.bin", 4096 * kMB);
  sparse_file(d / "b.bin", 3 * kMB);
  sparse_file(d / "a.bin", 3 * kMB);
  sparse_file(d / "c.bin", 5 * kMB);
  // top_n 2 keeps c.bin and, of the two 3 MB files, a.bin by name, leaving b.bin out.
  const ActionResult result =
      analyze({{"folder", d.string()}, {"include_subdirs", false}, {"top_n", 2}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.data["largest_folders"], Json::array());
  // Equal sizes keep name order.
  EXPECT_EQ(listed(result.data["data"]),
            (std::vector<std::string>{"c.bin 5.0 0.0 file", "a.bin 3.0 0.0 file"}));
  EXPECT_TRUE(has(out,
                  "  Scanning files in Data...\n\n  Top 2 Largest Files:\n"
                  "    1. c.bin: 5.00 MB\n    2. a.bin: 3.00 MB\n\n"))
      << out;
  // The folder section is missing from the printed text as well as from the data.
  EXPECT_FALSE(has(out, "Folders")) << out;
}

TEST_F(DiskReportsTest, ErrorsOfTheFolderItself) {
  // A missing folder is refused before anything is printed, and the message gives the path with ~
  // expanded.
  ActionResult result = analyze({{"folder", "~/Missing"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Folder does not exist: " + (h / "Missing").string());
  EXPECT_EQ(out, "");

  // A path that exists but is a file passes the existence check and fails in the walk, so it is
  // reported with the walk's own error text and logged.
  write_text(h / "file.txt", "not a folder");
  result = analyze({{"folder", "~/file.txt"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Failed to analyze disk space: cannot read the folder " +
                                (h / "file.txt").string() + ": Not a directory");
  EXPECT_TRUE(has(log(), "Failed to analyze disk space")) << log();
}

TEST_F(DiskReportsTest, AnUnreadableFolderIsLoggedAndLeftOut) {
  const fs::path d = h / "Data";
  sparse_file(d / "open" / "a.bin", 2 * kMB);
  sparse_file(d / "partly" / "a.bin", 2 * kMB);
  sparse_file(d / "partly" / "locked" / "b.bin", 2 * kMB);
  sparse_file(d / "closed" / "c.bin", 2 * kMB);
  // Mode none on closed and on a folder inside partly; the scan runs as an ordinary user because a
  // superuser would read them anyway.
  fs::permissions(d / "partly" / "locked", fs::perms::none);
  fs::permissions(d / "closed", fs::perms::none);
  const std::string text = testing::as_ordinary_user(h, [&] {
    const ActionResult result = analyze({{"folder", d.string()}});
    return Json{{"success", result.success}, {"message", result.message}, {"data", result.data}}
        .dump();
  });
  // Permissions are restored before any ASSERT, so an early return from a failed check cannot
  // leave the folders locked.
  fs::permissions(d / "partly" / "locked", fs::perms::owner_all);
  fs::permissions(d / "closed", fs::perms::owner_all);
  const Json result = Json::parse(text);
  ASSERT_TRUE(result["success"]) << result["message"];
  // closed is left out entirely and logged; partly keeps its own 2 MB without the locked b.bin,
  // and the run as a whole still succeeds.
  EXPECT_EQ(listed(result["data"]["largest_folders"]),
            (std::vector<std::string>{"open 2.0 0.0 folder", "partly 2.0 0.0 folder"}));
  EXPECT_TRUE(has(log(), "Error scanning directory " + (d / "closed").string())) << log();
  EXPECT_TRUE(has(log(), (d / "partly" / "locked").string())) << log();
}

TEST_F(DiskReportsTest, AStoppedRunEndsTheWalk) {
  const fs::path d = h / "Data";
  write_text(d / "sub" / "a.txt", "a");
  const auto stop = std::make_shared<RunStop>();
  // The stop is requested before the run and installed by the scope, so the action fails with the
  // walk's stop message instead of reporting sizes.
  stop->request();
  RunStopScope scope(stop);
  const ActionResult result = analyze({{"folder", d.string()}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Failed to analyze disk space: stopped before the walk was complete");
}

// ---------------------------------------------------------------------------------------------
// The walk itself

// Bytes and number of the distinct regular files below a folder, as `find` sees them.
std::pair<std::uintmax_t, std::uintmax_t> find_oracle(const fs::path& root) {
  // find -type f does not follow links and skips the fifo; %D:%i names each file by device and
  // inode, and %s gives its size in bytes.
  const ProcessResult run =
      run_process({"/usr/bin/find", root.string(), "-type", "f", "-printf", "%D:%i %s\n"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::set<std::string> seen;
  std::uintmax_t bytes = 0, files = 0;
  std::istringstream lines(run.out);
  std::string inode;
  std::uintmax_t size = 0;
  while (lines >> inode >> size) {
    // A second name for an inode already seen is skipped, so a hard-linked file adds its size
    // once.
    if (!seen.insert(inode).second) continue;
    bytes += size;
    ++files;
  }
  return {bytes, files};
}

TEST_F(DiskReportsTest, TheWalkAgreesWithFindOnOneThreadOrMany) {
  // Three trees of different shapes: wide, deep, and mixed with links of every kind.
  const fs::path d = h / "Data";
  // wide: 300 files of 0 to 299 bytes in one folder.
  for (int i = 0; i < 300; ++i)
    write_text(d / "wide" / ("f" + std::to_string(i)), std::string(i, 'w'));
  fs::path deep = d / "deep";
  // deep: 60 nested levels, each with a file of 7 × level bytes.
  for (int level = 0; level < 60; ++level) {
    deep /= "level" + std::to_string(level);
    write_text(deep / "file", std::string(static_cast<std::size_t>(level) * 7, 'd'));
  }
  // mixed: 40 files spread over 7 × 3 folders; every fifth gets a hard link at the top of mixed (8
  // links), and every fourth adds a link back to the parent folder.
  for (int i = 0; i < 40; ++i) {
    const fs::path folder = d / "mixed" / std::to_string(i % 7) / std::to_string(i % 3);
    write_text(folder / ("m" + std::to_string(i)),
               std::string(static_cast<std::size_t>(i) * 101, 'm'));
    if (i % 5 == 0)
      fs::create_hard_link(folder / ("m" + std::to_string(i)),
                           d / "mixed" / ("h" + std::to_string(i)));
    if (i % 4 == 0) fs::create_directory_symlink("..", folder / ("up" + std::to_string(i)));
  }
  ::mkfifo((d / "mixed" / "pipe").c_str(), 0600);

  const std::vector<fs::path> roots{d / "wide", d / "deep", d / "mixed"};
  // Each thread count must give find's totals for every root with no problems recorded, so the
  // links and the fifo are passed over without complaint.
  for (unsigned threads : {1u, 2u, 4u}) {
    // One TreeSize per root, in the order the roots were given.
    const std::vector<TreeSize> sizes = measure_trees(roots, threads);
    ASSERT_EQ(sizes.size(), 3u);
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const auto [bytes, files] = find_oracle(roots[i]);
      EXPECT_FALSE(sizes[i].failure);
      EXPECT_EQ(sizes[i].bytes, bytes) << roots[i] << " on " << threads << " threads";
      EXPECT_EQ(sizes[i].files, files) << roots[i] << " on " << threads << " threads";
      EXPECT_EQ(sizes[i].problem_count, 0u);
    }
  }
}

TEST_F(DiskReportsTest, ARootThatIsALinkOrAFileIsRefused) {
  fs::create_directories(h / "real");
  fs::create_directory_symlink(h / "real", h / "link");
  write_text(h / "file", "x");
  // Two threads over three roots; each failure is kept on its own entry instead of failing the
  // whole call.
  const auto sizes = measure_trees({h / "link", h / "file", h / "missing"}, 2);
  ASSERT_EQ(sizes.size(), 3u);
  // The link is not followed: its target's tree is not measured.
  EXPECT_EQ(sizes[0].failure,
            "cannot read the folder " + (h / "link").string() + ": Not a directory");
  EXPECT_EQ(sizes[1].failure,
            "cannot read the folder " + (h / "file").string() + ": Not a directory");
  // A missing root carries the system's error text.
  EXPECT_EQ(sizes[2].failure,
            "cannot read the folder " + (h / "missing").string() + ": No such file or directory");
}

// ---------------------------------------------------------------------------------------------
// monitor_disk_space

TEST_F(DiskReportsTest, MonitorAlertsAtTheThresholdAndAbove) {
  // A threshold of 100 is reached only on a full volume, so no alert is expected.
  ActionResult first = run(&actions::monitor_disk_space,
                           {{"type", "monitor_disk_space"}, {"threshold_percent", 100}});
  ASSERT_TRUE(first.success);
  EXPECT_FALSE(first.data["alert_triggered"]);
  const double percent = first.data["percent_used"].get<double>();
  EXPECT_EQ(first.message, fmt::format("Disk {:.1f}% full", percent));
  EXPECT_EQ(out,
            fmt::format("\n  💽 Disk Space Monitor\n\n  Total: {:.2f} GB\n"
                        "  Used: {:.2f} GB ({:.1f}%)\n  Free: {:.2f} GB\n",
                        first.data["total_gb"].get<double>(), first.data["used_gb"].get<double>(),
                        percent, first.data["free_gb"].get<double>()));
  const testing::StatF volume = testing::stat_f(h);
  // The figures are for the filesystem that holds h, checked as in VolumeFiguresAgreeWithStatF.
  EXPECT_EQ(first.data["total_gb"].get<double>(), round_to(volume.total_bytes() / kGigabyte, 2));
  EXPECT_NEAR(first.data["free_gb"].get<double>(), volume.available_bytes() / kGigabyte, 0.1);

  // A threshold equal to the usage shown alerts (unless the usage moved meanwhile).
  const ActionResult at = run(&actions::monitor_disk_space, {{"type", "monitor_disk_space"},
                                                             {"threshold_percent", percent},
                                                             {"send_alert", true},
                                                             {"alert_email", "me@example.com"}});
  const double now = at.data["percent_used"].get<double>();
  // Alerting uses >=, so usage equal to the threshold alerts; the text is checked only when the
  // usage did not move between the two runs.
  EXPECT_EQ(at.data["alert_triggered"].get<bool>(), now >= percent);
  if (now == percent) {
    EXPECT_EQ(at.message, fmt::format("Disk {:.1f}% full - ALERT!", percent));
    // float_text prints the threshold as it was given rather than with fixed decimals.
    EXPECT_TRUE(has(out, fmt::format("\n  ⚠️  ALERT: Disk usage above {}%!\n"
                                     "  📧 Sending alert to me@example.com\n",
                                     float_text(percent))))
        << out;
  }

  // Without an address nothing is announced; the threshold keeps the form it was given in.
  const ActionResult low = run(&actions::monitor_disk_space, {{"type", "monitor_disk_space"},
                                                              {"threshold_percent", 0.5},
                                                              {"send_alert", true},
                                                              {"path", "~"}});
  // Any disk in use is above 0.5%, so this alerts; with no alert_email nothing is sent.
  EXPECT_TRUE(low.data["alert_triggered"]);
  // The threshold is kept as given, 0.5, not rounded.
  EXPECT_EQ(low.data["threshold"], 0.5);
  EXPECT_TRUE(has(out, "  ⚠️  ALERT: Disk usage above 0.5%!\n")) << out;
  EXPECT_FALSE(has(out, "Sending")) << out;
  // monitor_disk_space keys come in this order, with threshold last.
  std::vector<std::string> names;
  for (const auto& item : low.data.items()) names.push_back(item.key());
  EXPECT_EQ(names, (std::vector<std::string>{"total_gb", "used_gb", "free_gb", "percent_used",
                                             "alert_triggered", "threshold"}));
}

TEST_F(DiskReportsTest, MonitorOnAVolumeWithoutBlocksShowsZero) {
  // /proc has no blocks at all: 0.0%, no division by zero; a threshold of 0 is reached.
  const ActionResult result =
      run(&actions::monitor_disk_space,
          {{"type", "monitor_disk_space"}, {"path", "/proc"}, {"threshold_percent", 0}});
  ASSERT_TRUE(result.success);
  // With zero blocks in total, used and percent are 0, and 0 >= 0 reaches a threshold of 0.
  EXPECT_EQ(result.data["total_gb"], 0.0);
  EXPECT_EQ(result.data["percent_used"], 0.0);
  EXPECT_TRUE(result.data["alert_triggered"]);
  EXPECT_EQ(result.message, "Disk 0.0% full - ALERT!");
  EXPECT_TRUE(has(out, "  Used: 0.00 GB (0.0%)\n")) << out;
}

TEST_F(DiskReportsTest, MonitorLeavesAFailedReadingToTheRegistry) {
  try {
    // A path that cannot be read makes the action throw Error rather than return a failed result;
    // the message has the expanded path and the system error text.
    run(&actions::monitor_disk_space, {{"type", "monitor_disk_space"}, {"path", "~/missing"}});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read the disk usage of " + (h / "missing").string() +
                                         ": No such file or directory");
  }
}

}  // namespace
}  // namespace pavix
