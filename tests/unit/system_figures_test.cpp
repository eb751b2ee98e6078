// The readers of the machine's figures on fixture /proc and /sys trees (exact figures, odd
// process names, escaped mount points, machines that tell less), and the volume figures of a
// real folder against `stat -f`.
#include "actions/files/system_figures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/system_fixture.hpp"
#include "support/temp_home.hpp"
#include "util/errors.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::SystemFixture;

class SystemFiguresTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  SystemFixture fixture{home.path()};
};

// ---------------------------------------------------------------------------------------------
// Processes

TEST_F(SystemFiguresTest, ProcessNamesAreReadUpToTheLastClosingBracket) {
  fixture.process(1, "init", 5, 7, 1, 300);
  fixture.process(4242, "Web Content", 100, 20, 5000, 1000);
  // A name that looks like the fields after it: only the last ")" ends it.
  fixture.process(77, "x) R 1 2 3 (y", 11, 22, 900, 50);
  fixture.process(9, "(sd-pam)", 0, 0, 40, 10);
  fixture.proc("self/stat", "not a pid folder");
  fixture.proc("sys/kernel/pid_max", "4194304\n");
  fs::create_directories(fixture.roots().proc / "555");  // ended while being listed: no stat
  fixture.proc("556/stat", "556 garbage without brackets\n");

  auto processes = read_processes(fixture.roots());
  std::sort(processes.begin(), processes.end(),
            [](const auto& a, const auto& b) { return a.pid < b.pid; });
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_EQ(processes.size(), 4u);
  EXPECT_EQ(processes[0].name, "init");
  EXPECT_EQ(processes[1].pid, 9);
  EXPECT_EQ(processes[1].name, "(sd-pam)");
  EXPECT_EQ(processes[2].pid, 77);
  EXPECT_EQ(processes[2].name, "x) R 1 2 3 (y");
  EXPECT_EQ(processes[2].cpu_ticks, 33u);
  EXPECT_EQ(processes[2].start_ticks, 900u);
  EXPECT_EQ(processes[2].rss_bytes, 50 * page);
  EXPECT_EQ(processes[3].name, "Web Content");
  EXPECT_EQ(processes[3].cpu_ticks, 120u);
  EXPECT_EQ(processes[3].rss_bytes, 1000 * page);
}

TEST(ProcessStat, MalformedLinesAreRefused) {
  for (const char* text :
       {"", "12 no brackets at all", "12 (short) S 1 2 3",
        "x (name) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 1 1 1", ") 12 (reversed brackets"}) {
    EXPECT_FALSE(parse_process_stat(text, 4096)) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Mounts

TEST(DecodeMountField, OctalEscapesBecomeTheirBytes) {
  struct Case {
    const char* field;
    const char* decoded;
  } cases[] = {
      {"/mnt/My\\040Disk", "/mnt/My Disk"},
      {"/mnt/back\\134slash", "/mnt/back\\slash"},
      {"/mnt/tab\\011and\\012line", "/mnt/tab\tand\nline"},
      {"\\0400", " 0"},
      {"/mnt/plain", "/mnt/plain"},
      {"/mnt/short\\04", "/mnt/short\\04"},  // not three digits: left as it is
      {"/mnt/not\\089octal", "/mnt/not\\089octal"},
      {"\\", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_mount_field(c.field), c.decoded) << c.field;
}

TEST_F(SystemFiguresTest, PartitionsAreTheDeviceFileSystemsInMountOrder) {
  fixture.proc("filesystems",
               "nodev\tsysfs\nnodev\ttmpfs\nnodev\tproc\nnodev\toverlay\n\text4\n\tvfat\n"
               "\tbtrfs\nnodev\tzfs\n");
  fixture.proc("self/mounts",
               "sysfs /sys sysfs rw,nosuid 0 0\n"
               "/dev/sda2 / ext4 rw,relatime 0 0\n"
               "tmpfs /run tmpfs rw 0 0\n"
               "/dev/sdb1 /media/user/My\\040Photos vfat rw 0 0\n"
               "overlay /var/lib/docker/x overlay rw 0 0\n"
               "tank/home /home zfs rw 0 0\n"
               "/dev/sdc1 /mnt/a\\134b btrfs rw 0 0\n"
               "short line\n");
  const auto partitions = read_disk_partitions(fixture.roots());
  std::vector<std::string> seen;
  for (const auto& p : partitions) seen.push_back(p.device + "|" + p.mountpoint + "|" + p.fstype);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"/dev/sda2|/|ext4", "/dev/sdb1|/media/user/My Photos|vfat",
                                      "tank/home|/home|zfs", "/dev/sdc1|/mnt/a\\b|btrfs"}));
}

// ---------------------------------------------------------------------------------------------
// Processor

TEST_F(SystemFiguresTest, ProcessorTimesLeaveOutTheGuestTimesTheyAlreadyHold) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  fixture.cpu_times({100, 10, 50, 800, 40, 5, 5, 0, 30, 3}, 2, 1700000000);
  const CpuTimes times = read_cpu_times(fixture.roots());
  EXPECT_EQ(times.total, 1010u);
  EXPECT_EQ(times.idle, 840u);
  EXPECT_EQ(read_boot_time(fixture.roots()), 1700000000);
}

TEST(CpuBusyPercent, TheBusyShareOfTheTimeBetweenTwoReadings) {
  struct Case {
    CpuTimes before, after;
    double percent;
  } cases[] = {
      {{1000, 850}, {1200, 960}, 45.0},
      {{1000, 850}, {1000, 850}, 0.0},  // no time passed
      {{1000, 850}, {1100, 950}, 0.0},  // all idle
      {{1000, 850}, {1100, 850}, 100.0},
      {{1000, 850}, {900, 800}, 0.0},  // counters that went back (a new reading source)
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(cpu_busy_percent(c.before, c.after), c.percent) << c.after.total;
  }
}

std::string x86_cpuinfo(int packages, int cores, int threads) {
  std::ostringstream text;
  int processor = 0;
  for (int p = 0; p < packages; ++p) {
    for (int t = 0; t < threads; ++t) {
      for (int c = 0; c < cores; ++c) {
        text << "processor\t: " << processor++ << "\nvendor_id\t: GenuineIntel\n"
             << "model name\t: Fixture(R) CPU @ 2.00GHz\ncpu MHz\t\t: " << 1000 + 100 * c
             << ".500\nphysical id\t: " << p << "\nsiblings\t: " << cores * threads
             << "\ncore id\t\t: " << c << "\ncpu cores\t: " << cores << "\n\n";
      }
    }
  }
  return text.str();
}

TEST_F(SystemFiguresTest, PhysicalCoresAreTheDistinctPackageAndCorePairs) {
  // Two packages of two cores with two threads each; core ids repeat across packages.
  fixture.proc("cpuinfo", x86_cpuinfo(2, 2, 2));
  fixture.cpu_times({1, 0, 1, 10}, 8, 1);
  EXPECT_EQ(read_logical_cpu_count(fixture.roots()), 8);
  EXPECT_EQ(read_physical_core_count(fixture.roots()), 4);
  EXPECT_EQ(read_processor_name(fixture.roots()), "Fixture(R) CPU @ 2.00GHz");
}

TEST_F(SystemFiguresTest, WithoutPackageIdsTheTopologyInSysCounts) {
  // An ARM-like cpuinfo: processors listed, no ids, no model name.
  fixture.proc("cpuinfo",
               "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n\n"
               "processor\t: 2\n\nprocessor\t: 3\n\nHardware\t: Fixture board\n");
  fixture.proc("stat", "cpu  1 0 1 10 0 0 0 0 0 0\nbtime 1\n");  // no per-processor lines
  for (int cpu = 0; cpu < 4; ++cpu) {
    const std::string folder = "devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    fixture.sys(folder + "physical_package_id", "0\n");
    fixture.sys(folder + "core_id", std::to_string(cpu / 2) + "\n");  // two threads per core
  }
  fixture.sys("devices/system/cpu/online", "0-3\n");
  EXPECT_EQ(read_logical_cpu_count(fixture.roots()), 4);
  EXPECT_EQ(read_physical_core_count(fixture.roots()), 2);
  EXPECT_EQ(read_processor_name(fixture.roots()), "");
}

TEST_F(SystemFiguresTest, AMachineThatTellsNothingHasNoCounts) {
  fixture.proc("stat", "cpu  1 0 1 10\nbtime 1\n");
  EXPECT_FALSE(read_logical_cpu_count(fixture.roots()));
  EXPECT_FALSE(read_physical_core_count(fixture.roots()));
  const CpuFrequency frequency = read_cpu_frequency(fixture.roots());
  EXPECT_FALSE(frequency.current_mhz);
  EXPECT_FALSE(frequency.min_mhz);
  EXPECT_FALSE(frequency.max_mhz);
}

TEST_F(SystemFiguresTest, FrequencyFromCpufreqAveragedOverTheProcessors) {
  const std::string cpu = "devices/system/cpu/";
  fixture.sys(cpu + "cpu0/cpufreq/scaling_cur_freq", "1200000\n");
  fixture.sys(cpu + "cpu0/cpufreq/cpuinfo_min_freq", "800000\n");
  fixture.sys(cpu + "cpu0/cpufreq/cpuinfo_max_freq", "3600000\n");
  fixture.sys(cpu + "cpu1/cpufreq/scaling_cur_freq", "2400500\n");
  fixture.sys(cpu + "cpu1/cpufreq/cpuinfo_min_freq", "800000\n");
  fixture.sys(cpu + "cpu1/cpufreq/cpuinfo_max_freq", "3600000\n");
  fixture.sys(cpu + "cpufreq/boost", "1\n");  // not a processor
  fixture.sys(cpu + "cpuidle/current_driver", "none\n");
  // cpuinfo's own figure is not used when cpufreq tells.
  fixture.proc("cpuinfo", x86_cpuinfo(1, 2, 1));
  const CpuFrequency frequency = read_cpu_frequency(fixture.roots());
  EXPECT_DOUBLE_EQ(frequency.current_mhz.value_or(0), 1800.25);
  EXPECT_DOUBLE_EQ(frequency.min_mhz.value_or(0), 800.0);
  EXPECT_DOUBLE_EQ(frequency.max_mhz.value_or(0), 3600.0);
}

TEST_F(SystemFiguresTest, FrequencyFromCpuinfoWhenCpufreqIsMissing) {
  fixture.proc("cpuinfo", x86_cpuinfo(1, 2, 1));  // 1000.5 and 1100.5 MHz
  const CpuFrequency frequency = read_cpu_frequency(fixture.roots());
  EXPECT_DOUBLE_EQ(frequency.current_mhz.value_or(0), 1050.5);
  EXPECT_FALSE(frequency.min_mhz);
  EXPECT_FALSE(frequency.max_mhz);
}

// ---------------------------------------------------------------------------------------------
// Memory, network

TEST_F(SystemFiguresTest, MemoryInBytesWithAndWithoutMemAvailable) {
  fixture.proc("meminfo",
               "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
               "MemAvailable:    6000000 kB\nBuffers:          200000 kB\n"
               "Cached:          3000000 kB\nSwapCached:            0 kB\n"
               "SwapTotal:       2097152 kB\nSwapFree:        1572864 kB\n");
  MemoryFigures memory = read_memory(fixture.roots());
  EXPECT_EQ(memory.total, 16000000ull * 1024);
  EXPECT_EQ(memory.available, 6000000ull * 1024);
  EXPECT_EQ(memory.swap_total, 2097152ull * 1024);
  EXPECT_EQ(memory.swap_free, 1572864ull * 1024);

  // An old kernel: free plus buffers plus page cache; no swap lines at all.
  fixture.proc("meminfo",
               "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
               "Buffers:          200000 kB\nCached:          3000000 kB\n");
  memory = read_memory(fixture.roots());
  EXPECT_EQ(memory.available, 4200000ull * 1024);
  EXPECT_EQ(memory.swap_total, 0u);
  EXPECT_EQ(memory.swap_free, 0u);

  fixture.proc("meminfo", "MemFree: 10 kB\n");
  EXPECT_THROW(read_memory(fixture.roots()), Error);
}

TEST_F(SystemFiguresTest, NetworkCountersAreSummedOverTheInterfaces) {
  EXPECT_FALSE(read_network_counters(fixture.roots()));  // no net/dev
  fixture.proc("net/dev",
               "Inter-|   Receive                                                |  Transmit\n"
               " face |bytes    packets errs drop fifo frame compressed multicast|bytes    "
               "packets errs drop fifo colls carrier compressed\n");
  EXPECT_FALSE(read_network_counters(fixture.roots()));  // headers only
  fixture.proc("net/dev",
               "Inter-|   Receive                                                |  Transmit\n"
               " face |bytes    packets errs drop fifo frame compressed multicast|bytes    "
               "packets errs drop fifo colls carrier compressed\n"
               "    lo:    1000      10    0    0    0     0          0         0     1000      "
               "10    0    0    0     0       0          0\n"
               "  eth0:2147483648 3000000    0    0    0     0          0         0 1073741824 "
               "2000000    0    0    0     0       0          0\n");
  const auto counters = read_network_counters(fixture.roots());
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->bytes_recv, 2147484648u);
  EXPECT_EQ(counters->packets_recv, 3000010u);
  EXPECT_EQ(counters->bytes_sent, 1073742824u);
  EXPECT_EQ(counters->packets_sent, 2000010u);
}

TEST_F(SystemFiguresTest, ABootTimeIsRequired) {
  fixture.proc("stat", "cpu  1 0 1 10\n");
  EXPECT_THROW(read_boot_time(fixture.roots()), Error);
  fixture.proc("stat", "intr 1\n");
  EXPECT_THROW(read_cpu_times(fixture.roots()), Error);
}

// ---------------------------------------------------------------------------------------------
// Volumes

TEST_F(SystemFiguresTest, VolumeFiguresAgreeWithStatF) {
  const testing::StatF expected = testing::stat_f(home.path());
  const VolumeUsage usage = read_volume_usage(home.path());
  EXPECT_EQ(static_cast<double>(usage.total), expected.total_bytes());
  // Other programs write meanwhile: within 64 MB.
  const double slack = 64.0 * 1048576;
  EXPECT_NEAR(static_cast<double>(usage.used), expected.used_bytes(), slack);
  EXPECT_NEAR(static_cast<double>(usage.free), expected.available_bytes(), slack);
  // The superuser's reserve is in neither figure.
  EXPECT_LE(usage.used + usage.free, usage.total);
}

TEST_F(SystemFiguresTest, AVolumeOfAMissingPathCannotBeRead) {
  try {
    read_volume_usage(home.path() / "missing");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read the disk usage of " +
                                         (home.path() / "missing").string() +
                                         ": No such file or directory");
  }
}

}  // namespace
}  // namespace pavix
