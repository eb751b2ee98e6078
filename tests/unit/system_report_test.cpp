// system_info_report on a fixture machine (exact figures, the printed report, the export rows,
// the busiest processes over the sample, a machine that tells little, a stop during the sample)
// and on this machine against `free -b`, `stat -f`, `getconf` and `uname`.
#include "actions/files/system_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <thread>

#include "actions/files/file_actions.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "support/system_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/process_runner.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::SystemFixture;

// Bytes per GB as the report counts them, 2^30: 16,000,000 kB is 16,384,000,000 bytes, which is
// 15.2588 and rounds to the expected 15.26.
constexpr double kGigabyte = 1073741824.0;

// Gives key names in the order items() yields them; the expected lists below are not alphabetical,
// so these checks rely on the Json type keeping insertion order.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

// Runs uname with one flag letter and returns its first output line without the newline; a nonzero
// exit records a test failure but the text is still returned, and output with no newline comes
// back whole.
std::string uname_field(char field) {
  const ProcessResult run = run_process({"/usr/bin/uname", std::string("-") + field});
  EXPECT_EQ(run.exit_code, 0);
  return std::string(run.out.substr(0, run.out.find('\n')));
}

class SystemReportTest : public ::testing::Test {
 protected:
  // The constructor body runs after the home member exists and the destructor body runs before it
  // is removed, so the logger is reopened both times while that temporary home is in place.
  SystemReportTest() { logger().reopen_for_testing(); }
  ~SystemReportTest() override { logger().reopen_for_testing(); }

  // Runs the report on the fixture; `between` changes the fixture during the sample wait.
  ActionResult run(const Json& action, std::function<void()> between = {}) {
    // Cleared so waits holds only this run's waits; the wait callback records each requested
    // duration, lets between alter the fixture at that moment, and returns false so the sample is
    // not treated as stopped.
    waits.clear();
    SystemReportSources sources{fixture.roots(), [&](std::chrono::milliseconds duration) {
                                  waits.push_back(duration);
                                  if (between) between();
                                  return false;
                                }};
    ::testing::internal::CaptureStdout();
    ActionResult result = system_info_report_from(ActionSettings(action), sources);
    // Flushing before GetCapturedStdout makes text still held in the stdout buffer land in out
    // rather than after the capture ends.
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Reads the whole log file under the temporary home, so tests can look for logged paths and
  // failure messages.
  std::string log() const { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  // A four-processor machine (two cores, two threads each) with 16 GB, no swap, up 5 hours.
  void write_machine() {
    // Set five hours before now, so uptime comes out as exactly 5.0 hours and the boot time is
    // printed back as local ISO time.
    boot_time = std::time(nullptr) - 5 * 3600;
    // Processor counters before the sample: 1000 ticks in all over 4 processors.
    fixture.cpu_times({100, 0, 50, 800, 50, 0, 0, 0, 0, 0}, 4, boot_time);
    std::string cpuinfo;
    // Every processor has physical id 0 and core id cpu % 2, which gives two distinct physical
    // cores for four logical processors.
    for (int cpu = 0; cpu < 4; ++cpu) {
      cpuinfo += "processor\t: " + std::to_string(cpu) +
                 "\nmodel name\t: Fixture(R) CPU @ 2.00GHz\ncpu MHz\t\t: 999.000\n"
                 "physical id\t: 0\ncore id\t\t: " +
                 std::to_string(cpu % 2) + "\n\n";
      const std::string freq = "devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
      // Scaling frequencies in kHz alternate between 1,200,000 and 2,400,500, so the current
      // figure averages to 1800.25 MHz; min and max give 800.0 and 3600.0, and the 999 MHz line in
      // cpuinfo does not show up in the expected figures.
      fixture.sys(freq + "scaling_cur_freq", cpu % 2 ? "2400500\n" : "1200000\n");
      fixture.sys(freq + "cpuinfo_min_freq", "800000\n");
      fixture.sys(freq + "cpuinfo_max_freq", "3600000\n");
    }
    fixture.proc("cpuinfo", cpuinfo);
    // Used memory is total minus MemAvailable, not MemFree: 10,000,000 of 16,000,000 kB is 62.5%,
    // 9.54 GB, with 5.72 GB available.
    fixture.proc("meminfo",
                 "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
                 "MemAvailable:    6000000 kB\nSwapTotal:             0 kB\n"
                 "SwapFree:              0 kB\n");
    // On the eth0 line the first figure is received bytes (3,221,225,472, exactly 3.0 GB) and the
    // ninth is transmitted bytes (536,870,912, 0.5 GB), each followed by its packet count.
    fixture.proc("net/dev",
                 "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n"
                 "  eth0: 3221225472 4000 0 0 0 0 0 0 536870912 3000 0 0 0 0 0 0\n");
    // Two partitions on real folders (one with a blank, one with a backslash in its name), a
    // partition whose mount point is gone, and a file system without a device.
    fs::create_directories(disk_a);
    fs::create_directories(disk_b);
    // tmpfs and proc are marked nodev, so their mounts are not reported as partitions; ext4 and
    // vfat are.
    fixture.proc("filesystems", "nodev\ttmpfs\nnodev\tproc\n\text4\n\tvfat\n");
    // Mount points are written with the octal escapes of the mounts table, so the report must
    // decode them to match disk_a and disk_b; the folder for sdc1 is never created.
    fixture.proc("self/mounts", "proc /proc proc rw 0 0\n/dev/sda1 " + escaped(disk_a) +
                                    " ext4 rw 0 0\n" + "tmpfs /run tmpfs rw 0 0\n/dev/sdb1 " +
                                    escaped(disk_b) + " vfat rw 0 0\n" + "/dev/sdc1 " +
                                    escaped(home.path() / "gone") + " ext4 rw 0 0\n");
  }

  // Writes blanks as \040 and backslashes as \134 and keeps every other byte as it is.
  static std::string escaped(const fs::path& path) {
    std::string text;
    for (char c : path.string()) {
      if (c == ' ') {
        text += "\\040";
      } else if (c == '\\') {
        text += "\\134";
      } else {
        text += c;
      }
    }
    return text;
  }

  // Owns the temporary home; the fixture machine, both mount folders and the log all live under
  // it.
  testing::TempHome home;
  SystemFixture fixture{home.path() / "machine"};
  fs::path disk_a = home.path() / "mnt" / "My Disk";
  fs::path disk_b = home.path() / "mnt" / "back\\slash";
  // Kept so that a step during the sample can rewrite the processor counters with the same boot
  // time.
  long boot_time = 0;
  std::vector<std::chrono::milliseconds> waits;
  std::string out;
};

TEST_F(SystemReportTest, AFixtureMachineGivesExactFigures) {
  write_machine();
  // Page size of this machine; the memory shares below multiply resident pages by it.
  const long page = ::sysconf(_SC_PAGESIZE);
  // The processes before the sample: one ends during it, and pid 400 is reused by a new one.
  fixture.process(100, "Web Content", 10, 0, 500, 400000);
  // The name carries a parenthesis, blanks and stat-like fields inside, and must still come back
  // whole in the data and the printed list.
  fixture.process(200, "x) R 1 2 3 (y", 4, 1, 600, 4000);
  fixture.process(300, "gone", 40, 10, 700, 100);
  fixture.process(400, "old", 900, 100, 800, 100);
  // Runs inside the single sample wait, between the two readings of every counter.
  const auto during_sample = [&] {
    // Deltas: user 60, system 30, idle 100, iowait 10, 200 ticks in all or 50 per processor; the
    // expected 45.0% is 90 busy ticks of 200, with iowait counted as idle.
    fixture.cpu_times({160, 0, 80, 900, 60, 0, 0, 0, 0, 0}, 4, boot_time);
    fixture.process(100, "Web Content", 25, 5, 500, 400000);  // 20 ticks of 50
    fixture.process(200, "x) R 1 2 3 (y", 8, 2, 600, 4000);   // 5 ticks
    fs::remove_all(fixture.roots().proc / "300");
    fixture.process(400, "reused", 2, 1, 900, 100);   // 3 ticks, all in the sample
    fixture.process(500, "new one", 4, 1, 950, 200);  // 5 ticks, all in the sample
  };
  // top_n_processes of 3 limits both the list and the printed heading to three.
  const ActionResult result =
      run({{"type", "system_info_report"}, {"include_processes", true}, {"top_n_processes", 3}},
          during_sample);
  ASSERT_TRUE(result.success) << result.message;
  // A single one-second wait: the sample is taken exactly once.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
  EXPECT_EQ(result.message, "System report generated: 45.0% CPU, 62.5% memory used");

  const Json& data = result.data;
  // Top-level keys in exactly this order, with the export rows under "data" last.
  EXPECT_EQ(keys(data), (std::vector<std::string>{"system", "cpu", "memory", "disks", "network",
                                                  "processes", "generated_at", "data"}));
  // The expected system figures come from uname() itself; only the processor model comes from the
  // fixture's cpuinfo.
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(data["system"], (Json{{"platform", std::string(names.sysname)},
                                  {"platform_release", std::string(names.release)},
                                  {"platform_version", std::string(names.version)},
                                  {"architecture", std::string(names.machine)},
                                  {"hostname", std::string(names.nodename)},
                                  {"processor", "Fixture(R) CPU @ 2.00GHz"},
                                  {"boot_time", iso_local(Clock::from_time_t(boot_time))},
                                  {"uptime_hours", 5.0}}));
  // Comparing dumped text also fixes the formatting: whole figures stay doubles such as 45.0 and
  // 800.0.
  EXPECT_EQ(
      data["cpu"].dump(),
      R"({"cpu_percent":45.0,"cpu_count_logical":4,"cpu_count_physical":2,)"
      R"("cpu_freq_current_mhz":1800.25,"cpu_freq_min_mhz":800.0,"cpu_freq_max_mhz":3600.0})");
  // 16,000,000 kB of which 6,000,000 available; without swap its share is 0.0.
  EXPECT_EQ(data["memory"].dump(),
            R"({"total_gb":15.26,"available_gb":5.72,"used_gb":9.54,"percent_used":62.5,)"
            R"("swap_total_gb":0.0,"swap_used_gb":0.0,"swap_percent_used":0.0})");
  EXPECT_EQ(data["network"].dump(),
            R"({"bytes_sent_gb":0.5,"bytes_recv_gb":3.0,"packets_sent":3000,"packets_recv":4000})");

  // The partitions on real folders carry that volume's figures; the missing one is logged.
  const testing::StatF volume = testing::stat_f(disk_a);
  // Two entries, since proc and tmpfs have no device and the mount point of sdc1 does not exist.
  ASSERT_EQ(data["disks"].size(), 2u) << data["disks"].dump();
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& disk = data["disks"][i];
    EXPECT_EQ(keys(disk), (std::vector<std::string>{"device", "mountpoint", "fstype", "total_gb",
                                                    "used_gb", "free_gb", "percent_used"}));
    EXPECT_EQ(disk["mountpoint"], (i == 0 ? disk_a : disk_b).string());
    EXPECT_EQ(disk["device"], i == 0 ? "/dev/sda1" : "/dev/sdb1");
    EXPECT_EQ(disk["fstype"], i == 0 ? "ext4" : "vfat");
    EXPECT_EQ(disk["total_gb"].get<double>(), round_to(volume.total_bytes() / kGigabyte, 2));
    EXPECT_NEAR(disk["used_gb"].get<double>(), volume.used_bytes() / kGigabyte, 0.1);
    EXPECT_NEAR(disk["free_gb"].get<double>(), volume.available_bytes() / kGigabyte, 0.1);
  }
  // The missing mount point is logged by its path and does not fail the report.
  EXPECT_TRUE(has(log(), (home.path() / "gone").string())) << log();

  // The busiest over the sample: a vanished process is left out, a reused pid counts afresh,
  // equal shares keep pid order.
  const double memory_share = round_to(400000.0 * page / (16000000.0 * 1024) * 100, 1);
  const double small_share = round_to(4000.0 * page / (16000000.0 * 1024) * 100, 1);
  const double new_share = round_to(200.0 * page / (16000000.0 * 1024) * 100, 1);
  // Shares are ticks over the 50 each processor ran: 20 give 40.0% and 5 give 10.0%; pid 500 ties
  // pid 200 and follows it, and pid 400 with 3 ticks (6.0%) falls outside the top three.
  EXPECT_EQ(data["processes"], (Json::array({{{"name", "Web Content"},
                                              {"pid", 100},
                                              {"cpu_percent", 40.0},
                                              {"memory_percent", memory_share}},
                                             {{"name", "x) R 1 2 3 (y"},
                                              {"pid", 200},
                                              {"cpu_percent", 10.0},
                                              {"memory_percent", small_share}},
                                             {{"name", "new one"},
                                              {"pid", 500},
                                              {"cpu_percent", 10.0},
                                              {"memory_percent", new_share}}})));

  // Eight fixed rows and two per partition.
  const std::string platform = std::string(names.sysname) + " " + names.release;
  const Json rows = data["data"];
  // 12 is 8 fixed rows plus 2 for each of the two partitions.
  ASSERT_EQ(rows.size(), 12u);
  const auto row = [](const char* category, const std::string& metric, const Json& value) {
    return Json{{"category", category}, {"metric", metric}, {"value", value}};
  };
  EXPECT_EQ(rows[0], row("System", "Platform", platform));
  EXPECT_EQ(rows[1], row("System", "Hostname", std::string(names.nodename)));
  EXPECT_EQ(rows[2], row("System", "Uptime (hours)", 5.0));
  EXPECT_EQ(rows[3], row("CPU", "Usage (%)", 45.0));
  EXPECT_EQ(rows[4], row("CPU", "Cores (logical)", 4));
  EXPECT_EQ(rows[5], row("Memory", "Total (GB)", 15.26));
  EXPECT_EQ(rows[6], row("Memory", "Used (GB)", 9.54));
  EXPECT_EQ(rows[7], row("Memory", "Usage (%)", 62.5));
  // Disk rows are named by mount point and repeat that disk's own figures.
  EXPECT_EQ(rows[8], row("Disk", disk_a.string() + " Total (GB)", data["disks"][0]["total_gb"]));
  EXPECT_EQ(rows[9], row("Disk", disk_a.string() + " Used (%)", data["disks"][0]["percent_used"]));
  EXPECT_EQ(rows[10], row("Disk", disk_b.string() + " Total (GB)", data["disks"][1]["total_gb"]));
  EXPECT_EQ(rows[11], row("Disk", disk_b.string() + " Used (%)", data["disks"][1]["percent_used"]));

  const Json& a = data["disks"][0];
  // Everything up to the heading of disk_b is compared literally; memory prints with two decimals,
  // the frequency 1800.25 as 1800 MHz, and disk percentages with one.
  const std::string expected_start =
      "\n  Gathering system information...\n\n"
      "  System Information:\n"
      "    Platform:    " +
      platform +
      "\n"
      "    Hostname:    " +
      names.nodename +
      "\n"
      "    Processor:   Fixture(R) CPU @ 2.00GHz\n"
      "    Uptime:      5.0 hours\n\n"
      "  CPU:\n"
      "    Usage:       45.0%\n"
      "    Cores:       2 physical, 4 logical\n"
      "    Frequency:   1800 MHz\n\n"
      "  Memory:\n"
      "    Total:       15.26 GB\n"
      "    Used:        9.54 GB (62.5%)\n"
      "    Available:   5.72 GB\n\n"
      "  Disk Partitions:\n"
      "    " +
      disk_a.string() + ":\n" +
      fmt::format("      Total:     {:.2f} GB\n", a["total_gb"].get<double>()) +
      fmt::format("      Used:      {:.2f} GB ({:.1f}%)\n", a["used_gb"].get<double>(),
                  a["percent_used"].get<double>()) +
      fmt::format("      Free:      {:.2f} GB\n", a["free_gb"].get<double>()) + "    " +
      disk_b.string() + ":\n";
  // A prefix comparison, so the text after disk_b's heading is checked only by the search that
  // follows.
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start) << out;
  // The processes section names the requested count in its heading and is framed by blank lines.
  EXPECT_TRUE(has(out, fmt::format("\n\n  Top 3 Processes by CPU:\n"
                                   "    1. Web Content: 40.0% CPU, {:.1f}% Memory\n"
                                   "    2. x) R 1 2 3 (y: 10.0% CPU, {:.1f}% Memory\n"
                                   "    3. new one: 10.0% CPU, {:.1f}% Memory\n\n",
                                   memory_share, small_share, new_share)))
      << out;
}

TEST_F(SystemReportTest, AMachineThatTellsLittleStillReports) {
  // No frequency anywhere, no package ids, no network counters, no processes asked for, and a
  // processor that did nothing during the sample.
  write_machine();
  // Removing the whole sys tree takes away every frequency file, so all three frequencies become
  // null.
  fs::remove_all(fixture.roots().sys);
  // Without net/dev, network becomes an empty object rather than a failure.
  fs::remove(fixture.roots().proc / "net" / "dev");
  // Only processor lines: the logical count of 4 comes from counting them, the physical count
  // becomes null, and with no model name the processor falls back to the machine type.
  fixture.proc("cpuinfo", "processor\t: 0\n\nprocessor\t: 1\n\nprocessor\t: 2\n\nprocessor\t: 3\n");
  // All of the 1 GiB is available, giving 0.0% used; swap of 1 GiB with 262,144 kB free gives 0.75
  // GB used, 75.0%.
  fixture.proc("meminfo",
               "MemTotal: 1048576 kB\nMemAvailable: 1048576 kB\n"
               "SwapTotal: 1048576 kB\nSwapFree: 262144 kB\n");
  // No step runs during the sample, so the processor counters do not move: 0 busy ticks of 0 are
  // reported as 0.0%.
  const ActionResult result = run({{"type", "system_info_report"}});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "System report generated: 0.0% CPU, 0.0% memory used");
  EXPECT_EQ(result.data["cpu"].dump(),
            R"({"cpu_percent":0.0,"cpu_count_logical":4,"cpu_count_physical":null,)"
            R"("cpu_freq_current_mhz":null,"cpu_freq_min_mhz":null,"cpu_freq_max_mhz":null})");
  EXPECT_EQ(result.data["memory"].dump(),
            R"({"total_gb":1.0,"available_gb":1.0,"used_gb":0.0,"percent_used":0.0,)"
            R"("swap_total_gb":1.0,"swap_used_gb":0.75,"swap_percent_used":75.0})");
  EXPECT_EQ(result.data["network"], Json::object());
  // Processes were not asked for, so the list is empty.
  EXPECT_EQ(result.data["processes"], Json::array());
  EXPECT_EQ(result.data["system"]["processor"], uname_field('m'));  // no model name
  // No frequency line: the blank line follows the cores at once.
  EXPECT_TRUE(has(out, "    Cores:       unknown physical, 4 logical\n\n  Memory:\n")) << out;
  EXPECT_FALSE(has(out, "Processes by CPU")) << out;
}

TEST_F(SystemReportTest, AStopDuringTheSampleEndsTheReport) {
  write_machine();
  // The wait reports a stop at once; the sources are built here, so waits records nothing.
  SystemReportSources sources{fixture.roots(), [](std::chrono::milliseconds) { return true; }};
  ::testing::internal::CaptureStdout();
  const ActionResult result =
      system_info_report_from(ActionSettings(Json{{"type", "system_info_report"}}), sources);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message,
            "Failed to generate system report: stopped before the processor sample was taken");
  // The stop ends the run before any section of figures is printed.
  EXPECT_FALSE(has(out, "System Information:")) << out;
}

TEST_F(SystemReportTest, MissingKernelFilesFailTheReport) {
  write_machine();
  // Without meminfo the whole report fails; the message carries the path and the system's error
  // text, and the failure is also logged.
  fs::remove(fixture.roots().proc / "meminfo");
  ActionResult result = run({{"type", "system_info_report"}});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Failed to generate system report: cannot read " +
                                (fixture.roots().proc / "meminfo").string() +
                                ": No such file or directory");
  EXPECT_TRUE(has(log(), "Failed to generate system report")) << log();

  // write_machine rewrites the fixture and brings meminfo back before the second case.
  write_machine();
  fixture.proc("stat", "cpu  1 2 3 4\n");  // no boot time
  result = run({{"type", "system_info_report"}});
  EXPECT_FALSE(result.success);
  // A stat file with no btime line fails the report as well.
  EXPECT_TRUE(has(result.message, "has no btime line")) << result.message;
}

TEST(SystemReportSources, TheLiveWaitWakesAtOnceWhenTheRunIsStopped) {
  // An hour's wait: only the stop can end it.
  const auto stop = std::make_shared<RunStop>();
  bool stopped = false;
  std::thread run([&] {
    // Ties the stop to this thread so the live wait can see it.
    RunStopScope scope(stop);
    // True means the wait ended because of the stop, not because the hour passed.
    stopped = live_system_sources().wait(std::chrono::hours(1));
  });
  // Gives the thread time to enter the wait before the stop is requested.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop->request();
  // join makes the thread's write to stopped visible here; if the wait ignored the stop, this join
  // would last the full hour.
  run.join();
  EXPECT_TRUE(stopped);
}

// ---------------------------------------------------------------------------------------------
// This machine

// `free -b`: total, used, free, shared, buff/cache, available; swap total, used, free.
struct Free {
  // Figures in bytes; each stays 0 when its line is missing from the output.
  double total = 0, available = 0, swap_total = 0, swap_used = 0;
};
// Runs free -b and reads the Mem: line (total, used, free, shared, buff/cache, available) and the
// Swap: line (total, used); the header and any other line leave the figures alone.
Free free_b() {
  const ProcessResult run = run_process({"/usr/bin/free", "-b"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  Free figures;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label;
    // Throwaway values, read only to step over the columns before available.
    double used = 0, free = 0, shared = 0, cache = 0;
    words >> label;
    if (label == "Mem:")
      words >> figures.total >> used >> free >> shared >> cache >> figures.available;
    if (label == "Swap:") words >> figures.swap_total >> figures.swap_used;
  }
  return figures;
}

TEST(SystemReportLive, FiguresAgreeWithTheSystemsOwnTools) {
  // Runs against the live machine under a temporary home.
  testing::TempHome home;
  logger().reopen_for_testing();
  StateManager state("live-report");
  ActionContext context;
  ::testing::internal::CaptureStdout();
  // Unlike the fixture tests, this goes through the action entry point on the real machine, with a
  // real sample.
  const ActionResult result = actions::system_info_report(
      ActionSettings(Json{
          {"type", "system_info_report"}, {"include_processes", true}, {"top_n_processes", 3}}),
      context, state);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.success) << result.message;
  const Json& data = result.data;

  const Free free = free_b();
  const Json& memory = data["memory"];
  // The total does not move while programs run, so it must match exactly after rounding to two
  // places.
  EXPECT_EQ(memory["total_gb"].get<double>(), round_to(free.total / kGigabyte, 2));
  // Memory moves while other programs run: within 2% of the total.
  const double slack = free.total / kGigabyte * 0.02 + 0.01;
  EXPECT_NEAR(memory["available_gb"].get<double>(), free.available / kGigabyte, slack);
  EXPECT_NEAR(memory["used_gb"].get<double>(), (free.total - free.available) / kGigabyte, slack);
  EXPECT_EQ(memory["swap_total_gb"].get<double>(), round_to(free.swap_total / kGigabyte, 2));
  EXPECT_NEAR(memory["swap_used_gb"].get<double>(), free.swap_used / kGigabyte, slack);
  // The swap share is checked only without swap, where it must be 0.0 rather than a division by
  // zero.
  if (free.swap_total == 0) {
    EXPECT_EQ(memory["swap_percent_used"].get<double>(), 0.0);
  }

  const ProcessResult online = run_process({"/usr/bin/getconf", "_NPROCESSORS_ONLN"});
  // getconf gives the count of online processors.
  EXPECT_EQ(data["cpu"]["cpu_count_logical"].get<int>(), std::stoi(online.out));
  const double cpu = data["cpu"]["cpu_percent"].get<double>();
  // Usage changes from run to run, so it can only be bounded.
  EXPECT_GE(cpu, 0.0);
  EXPECT_LE(cpu, 100.0);
  EXPECT_EQ(data["system"]["platform"], uname_field('s'));
  EXPECT_EQ(data["system"]["platform_release"], uname_field('r'));
  EXPECT_EQ(data["system"]["hostname"], uname_field('n'));
  EXPECT_GT(data["system"]["uptime_hours"].get<double>(), 0.0);

  // Every partition against `stat -f` on its mount point; the root volume is among them unless
  // it has no device.
  for (const Json& disk : data["disks"]) {
    const testing::StatF volume = testing::stat_f(disk["mountpoint"].get<std::string>());
    const double total = volume.total_bytes() / kGigabyte;
    // Each partition against stat -f on its mount point: the total exact after rounding, used and
    // free within 0.1 GB.
    EXPECT_EQ(disk["total_gb"].get<double>(), round_to(total, 2)) << disk.dump();
    EXPECT_NEAR(disk["used_gb"].get<double>(), volume.used_bytes() / kGigabyte, 0.1) << disk.dump();
    EXPECT_NEAR(disk["free_gb"].get<double>(), volume.available_bytes() / kGigabyte, 0.1)
        << disk.dump();
    EXPECT_TRUE(has(out, "    " + disk["mountpoint"].get<std::string>() + ":\n")) << out;
  }
  // 8 fixed rows plus 2 for each partition.
  EXPECT_EQ(data["data"].size(), 8 + 2 * data["disks"].size());

  // Processes: at most the three asked for, busiest first, each with a name and its own pid.
  const Json& processes = data["processes"];
  // At most top_n_processes entries, and cpu_percent never rises down the list.
  EXPECT_LE(processes.size(), 3u);
  EXPECT_FALSE(processes.empty());
  for (std::size_t i = 0; i < processes.size(); ++i) {
    EXPECT_FALSE(processes[i]["name"].get<std::string>().empty());
    EXPECT_GT(processes[i]["pid"].get<int>(), 0);
    if (i > 0) {
      EXPECT_LE(processes[i]["cpu_percent"].get<double>(),
                processes[i - 1]["cpu_percent"].get<double>());
    }
  }
  // Reopened again while home still exists, as the fixture's destructor does.
  logger().reopen_for_testing();
}

}  // namespace
}  // namespace pavix
