// Figures of the machine read straight from the kernel: the files of /proc and /sys (their
// roots given, so that tests read fixture trees) and statvfs for volumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// The volume holding a path, in bytes, as statvfs gives it: `free` is what an ordinary user
// may still write, `used` what the files take (blocks minus free blocks); the blocks reserved
// for the superuser are in neither.
struct VolumeUsage {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t free = 0;
};
// Throws pavix::Error "cannot read the disk usage of <path>: <reason>".
VolumeUsage read_volume_usage(const std::filesystem::path& path);

// The processor time of the whole machine so far (the "cpu" line of <proc>/stat), in clock
// ticks summed over the processors: all of it, and the part spent idle or waiting for I/O.
struct CpuTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;
};
CpuTimes read_cpu_times(const SystemRoots& roots);
// The busy share of the time between two readings; 0 when no time passed between them.
double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after);

// Processors online (the "cpuN" lines of <proc>/stat, else the "processor" entries of
// <proc>/cpuinfo); none when neither lists any.
std::optional<int> read_logical_cpu_count(const SystemRoots& roots);
// Distinct (physical id, core id) pairs of <proc>/cpuinfo, else of the processors' topology
// in <sys>; none when neither tells.
std::optional<int> read_physical_core_count(const SystemRoots& roots);

// Megahertz averaged over the processors: from cpufreq in <sys> (current, and the hardware's
// lowest and highest), else the current "cpu MHz" of <proc>/cpuinfo alone.
struct CpuFrequency {
  std::optional<double> current_mhz;
  std::optional<double> min_mhz;
  std::optional<double> max_mhz;
};
CpuFrequency read_cpu_frequency(const SystemRoots& roots);

// The processor's model name from <proc>/cpuinfo; empty when it names none.
std::string read_processor_name(const SystemRoots& roots);

// <proc>/meminfo in bytes. Without MemAvailable (kernels before 3.14) the available memory is
// free plus buffers plus page cache.
struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_free = 0;
};
MemoryFigures read_memory(const SystemRoots& roots);

struct MountedFileSystem {
  std::string device;
  std::string mountpoint;
  std::string fstype;
};
// The mounts of <proc>/self/mounts whose file system lives on a device (not marked "nodev" in
// <proc>/filesystems, and ZFS), in mount order, with their octal escapes decoded.
std::vector<MountedFileSystem> read_disk_partitions(const SystemRoots& roots);
// A field of a mounts line with the kernel's escapes ("\040" for a blank, "\134" for a
// backslash) turned back into their bytes.
std::string decode_mount_field(std::string_view field);

// Sums over every interface of <proc>/net/dev; none when it cannot be read.
struct NetworkCounters {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_recv = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_recv = 0;
};
std::optional<NetworkCounters> read_network_counters(const SystemRoots& roots);

// Seconds since the epoch at which the machine started ("btime" of <proc>/stat).
std::int64_t read_boot_time(const SystemRoots& roots);

// One process from <proc>/<pid>/stat: its name is what stands between the first "(" and the
// last ")" (a name may hold blanks and brackets), the figures are read after that ")".
struct ProcessFigures {
  int pid = 0;
  std::string name;
  std::uint64_t cpu_ticks = 0;    // user plus system time
  std::uint64_t start_ticks = 0;  // start after boot, which tells a reused pid apart
  std::uint64_t rss_bytes = 0;
};
std::optional<ProcessFigures> parse_process_stat(std::string_view text, std::uint64_t page_size);
// Every process of <proc>; those that vanish or deny access while being read are left out.
std::vector<ProcessFigures> read_processes(const SystemRoots& roots);

}  // namespace pavix
