/*
 * Reads figures of the running system from kernel text files below the two folders of SystemRoots
 * (proc and sys), and volume usage from statvfs. Small parsers (split_lines, split_blanks,
 * cpuinfo_blocks) return string_views into the text that was read, so each caller keeps that
 * string alive while it uses them. Figures a caller cannot do without come from read_kernel_file
 * and throw pavix::Error; optional ones use try_read_kernel_file and then return nullopt, or fall
 * back to another kernel file. cpu_busy_percent compares two read_cpu_times samples, the earlier
 * one first.
 */
#include "actions/files/system_figures.hpp"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>
#include <utility>

#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/system_error.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Kernel files are small; anything larger is not what it should be.
constexpr std::size_t kMaxKernelFile = 4 << 20;

// The limit is 4 << 20 bytes, which is 4 MiB.
std::string read_kernel_file(const fs::path& path) {
  return read_file(path, kMaxKernelFile);
}

// Only pavix::Error becomes nullopt (a missing or unreadable file); any other exception type
// passes through.
std::optional<std::string> try_read_kernel_file(const fs::path& path) {
  try {
    return read_kernel_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The whole trimmed text must be digits: "12x", "" and "-1" all give nullopt rather than a partial
// value.
std::optional<std::uint64_t> to_u64(std::string_view text) {
  text = trim_blanks(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The copy gives strtod the terminating NUL it needs. The empty check matters because strtod on ""
// stops at the end and would otherwise pass as 0.
std::optional<double> to_double(std::string_view text) {
  const std::string copy(trim_blanks(text));
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// Views into `text`. A final newline adds no empty line, while inner blank lines stay: "a\n\nb"
// gives "a", "", "b", and "" gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only spaces and tabs separate words, and runs of them count once; any other character, such as
// '\r', stays inside a word.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The "key : value" entries of <proc>/cpuinfo, one list per processor.
using CpuinfoBlock = std::vector<std::pair<std::string_view, std::string_view>>;
// A blank line closes a block only when the block holds entries, so repeated blank lines add no
// empty blocks, and a trailing empty block is dropped. Lines without a colon are skipped.
std::vector<CpuinfoBlock> cpuinfo_blocks(std::string_view text) {
  std::vector<CpuinfoBlock> blocks(1);
  for (std::string_view line : split_lines(text)) {
    if (trim_blanks(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    blocks.back().emplace_back(trim_blanks(line.substr(0, colon)),
                               trim_blanks(line.substr(colon + 1)));
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

// The first entry with the key wins.
std::optional<std::string_view> cpuinfo_value(const CpuinfoBlock& block, std::string_view key) {
  for (const auto& [k, v] : block) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// The numbered processor folders of <sys>/devices/system/cpu ("cpu0", "cpu1", ...).
std::vector<fs::path> sys_cpu_folders(const SystemRoots& roots) {
  std::vector<std::pair<std::uint64_t, fs::path>> numbered;
  std::error_code ec;
  // With the error code set, a missing folder simply gives no entries.
  for (const auto& entry : fs::directory_iterator(roots.sys / "devices/system/cpu", ec)) {
    const std::string name = entry.path().filename().string();
    // The rest of the name must be a number, which leaves out entries such as "cpufreq" and
    // "cpuidle".
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
    if (auto n = to_u64(std::string_view(name).substr(3))) numbered.emplace_back(*n, entry.path());
  }
  // Sorted by number, so cpu2 comes before cpu10, which a sort by name would reverse.
  std::sort(numbered.begin(), numbered.end());
  std::vector<fs::path> folders;
  for (auto& [n, path] : numbered) folders.push_back(std::move(path));
  return folders;
}

// The first of the files that holds a number.
std::optional<std::uint64_t> first_number(const fs::path& folder,
                                          std::initializer_list<const char*> names) {
  // Names are tried in order of preference; a missing file or one without a number moves on to the
  // next.
  for (const char* name : names) {
    if (auto text = try_read_kernel_file(folder / name)) {
      if (auto value = to_u64(*text)) return value;
    }
  }
  return std::nullopt;
}

// value() is nullopt while nothing was added, so a missing figure stays apart from a figure of
// zero.
struct Average {
  double sum = 0;
  int count = 0;
  void add(double value) {
    sum += value;
    ++count;
  }
  std::optional<double> value() const {
    if (count == 0) return std::nullopt;
    return sum / count;
  }
};

// Fields of "<label> a b c ..." lines of <proc>/meminfo-like files, by label.
std::optional<std::uint64_t> meminfo_kilobytes(const std::vector<std::string_view>& lines,
                                               std::string_view label) {
  for (std::string_view line : lines) {
    // The label must be followed directly by ':', so "Cached" does not match "CachedX:". Only the
    // first word counts, so a trailing "kB" is ignored.
    if (line.size() > label.size() && line.compare(0, label.size(), label) == 0 &&
        line[label.size()] == ':') {
      const auto words = split_blanks(line.substr(label.size() + 1));
      if (!words.empty()) return to_u64(words[0]);
    }
  }
  return std::nullopt;
}

}  // namespace

VolumeUsage read_volume_usage(const fs::path& path) {
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) {
    throw_system_failure("read the disk usage of", path, errno);
  }
  // Block counts are in units of f_frsize. Free space is what unprivileged users may take
  // (f_bavail), while used counts every occupied block, so used plus free can be less than total.
  // With 1000 blocks, 100 free, 50 available and 4096-byte units: total 4096000, used 3686400,
  // free 204800.
  const std::uint64_t unit = figures.f_frsize;
  VolumeUsage usage;
  usage.total = static_cast<std::uint64_t>(figures.f_blocks) * unit;
  usage.free = static_cast<std::uint64_t>(figures.f_bavail) * unit;
  usage.used = static_cast<std::uint64_t>(figures.f_blocks - figures.f_bfree) * unit;
  return usage;
}

CpuTimes read_cpu_times(const SystemRoots& roots) {
  const fs::path path = roots.proc / "stat";
  const std::string text = read_kernel_file(path);
  for (std::string_view line : split_lines(text)) {
    const auto words = split_blanks(line);
    // Only the aggregate line, whose first word is exactly "cpu", counts; per-processor lines
    // start "cpu0", "cpu1" and so on.
    if (words.empty() || words[0] != "cpu") continue;
    // user nice system idle iowait irq softirq steal; the guest times that follow are already
    // part of user and nice.
    CpuTimes times;
    // Idle time sums the idle and iowait fields (words 4 and 5). A word that is not a number ends
    // the sum, keeping what came before it.
    for (std::size_t i = 1; i < words.size() && i <= 8; ++i) {
      const auto value = to_u64(words[i]);
      if (!value) break;
      times.total += *value;
      if (i == 4 || i == 5) times.idle += *value;
    }
    return times;
  }
  throw Error("cannot read the processor times: " + path.string() + " has no cpu line");
}

// With before total 1000 and idle 800, and after total 1200 and idle 950: 200 ticks passed, 150
// idle, 50 busy, giving 25%. Counters that did not grow give 0, and a falling idle count counts as
// no idle time.
double cpu_busy_percent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return 0.0;
  const double total = static_cast<double>(after.total - before.total);
  const double idle =
      after.idle > before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
  const double busy = total > idle ? total - idle : 0.0;
  return busy / total * 100.0;
}

std::optional<int> read_logical_cpu_count(const SystemRoots& roots) {
  int count = 0;
  if (auto text = try_read_kernel_file(roots.proc / "stat")) {
    for (std::string_view line : split_lines(*text)) {
      // Counts the per-processor "cpuN" lines; the aggregate "cpu" line has no digit at position
      // 3.
      if (line.size() > 3 && line.compare(0, 3, "cpu") == 0 && line[3] >= '0' && line[3] <= '9')
        ++count;
    }
  }
  if (count == 0) {
    if (auto text = try_read_kernel_file(roots.proc / "cpuinfo")) {
      for (const auto& block : cpuinfo_blocks(*text)) {
        if (cpuinfo_value(block, "processor")) ++count;
      }
    }
  }
  if (count == 0) return std::nullopt;
  return count;
}

std::optional<int> read_physical_core_count(const SystemRoots& roots) {
  // Processors that share a package and core id are threads of one core, so each distinct pair
  // counts once. The pairs are copied into strings, so they outlive the text they came from.
  std::set<std::pair<std::string, std::string>> cores;
  if (auto text = try_read_kernel_file(roots.proc / "cpuinfo")) {
    for (const auto& block : cpuinfo_blocks(*text)) {
      const auto package = cpuinfo_value(block, "physical id");
      const auto core = cpuinfo_value(block, "core id");
      if (package && core) cores.emplace(*package, *core);
    }
  }
  if (cores.empty()) {
    for (const fs::path& cpu : sys_cpu_folders(roots)) {
      const auto package = try_read_kernel_file(cpu / "topology/physical_package_id");
      const auto core = try_read_kernel_file(cpu / "topology/core_id");
      if (package && core) cores.emplace(trim_blanks(*package), trim_blanks(*core));
    }
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<int>(cores.size());
}

// All figures are in MHz, each averaged over the processors that report it. Only the current
// frequency falls back to cpuinfo; the lowest and highest stay nullopt when cpufreq lacks them.
// For example, 2400000 kHz becomes 2400 MHz.
CpuFrequency read_cpu_frequency(const SystemRoots& roots) {
  Average current, lowest, highest;
  for (const fs::path& cpu : sys_cpu_folders(roots)) {
    const fs::path cpufreq = cpu / "cpufreq";
    // cpufreq gives kilohertz.
    if (auto khz = first_number(cpufreq, {"scaling_cur_freq", "cpuinfo_cur_freq"}))
      current.add(static_cast<double>(*khz) / 1000.0);
    if (auto khz = first_number(cpufreq, {"cpuinfo_min_freq", "scaling_min_freq"}))
      lowest.add(static_cast<double>(*khz) / 1000.0);
    if (auto khz = first_number(cpufreq, {"cpuinfo_max_freq", "scaling_max_freq"}))
      highest.add(static_cast<double>(*khz) / 1000.0);
  }
  if (current.count == 0) {
    if (auto text = try_read_kernel_file(roots.proc / "cpuinfo")) {
      for (const auto& block : cpuinfo_blocks(*text)) {
        if (auto mhz = cpuinfo_value(block, "cpu MHz")) {
          if (auto value = to_double(*mhz)) current.add(*value);
        }
      }
    }
  }
  return CpuFrequency{current.value(), lowest.value(), highest.value()};
}

std::string read_processor_name(const SystemRoots& roots) {
  if (auto text = try_read_kernel_file(roots.proc / "cpuinfo")) {
    for (const auto& block : cpuinfo_blocks(*text)) {
      // The first processor block that has a model name gives the result; without one the result
      // is "".
      if (auto name = cpuinfo_value(block, "model name")) return std::string(*name);
    }
  }
  return "";
}

// meminfo gives kilobytes, so each figure is multiplied by 1024. Without MemAvailable, free plus
// buffers plus cache stands in for it. Both available memory and free swap are capped at their
// totals.
MemoryFigures read_memory(const SystemRoots& roots) {
  const fs::path path = roots.proc / "meminfo";
  const std::string text = read_kernel_file(path);
  const auto lines = split_lines(text);
  const auto kilobytes = [&](std::string_view label) { return meminfo_kilobytes(lines, label); };
  const auto total = kilobytes("MemTotal");
  if (!total) throw Error("cannot read the memory figures: " + path.string() + " has no MemTotal");
  MemoryFigures memory;
  memory.total = *total * 1024;
  if (auto available = kilobytes("MemAvailable")) {
    memory.available = *available * 1024;
  } else {
    memory.available = (kilobytes("MemFree").value_or(0) + kilobytes("Buffers").value_or(0) +
                        kilobytes("Cached").value_or(0)) *
                       1024;
  }
  memory.available = std::min(memory.available, memory.total);
  memory.swap_total = kilobytes("SwapTotal").value_or(0) * 1024;
  memory.swap_free = std::min(kilobytes("SwapFree").value_or(0) * 1024, memory.swap_total);
  return memory;
}

std::string decode_mount_field(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // mounts writes some characters as a backslash and three octal digits; "\040" becomes 4*8 =
    // 32, a space. A backslash without three octal digits after it is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<MountedFileSystem> read_disk_partitions(const SystemRoots& roots) {
  // A line of one word in filesystems names a type with no "nodev" mark. Those types, and zfs
  // always, decide which mounts count as disk partitions.
  std::set<std::string, std::less<>> device_types{"zfs"};
  const std::string filesystems = read_kernel_file(roots.proc / "filesystems");
  for (std::string_view line : split_lines(filesystems)) {
    const auto words = split_blanks(line);
    if (words.size() == 1) device_types.emplace(words[0]);
  }
  std::vector<MountedFileSystem> partitions;
  const std::string mounts = read_kernel_file(roots.proc / "self/mounts");
  for (std::string_view line : split_lines(mounts)) {
    const auto words = split_blanks(line);
    if (words.size() < 3) continue;
    // The first three fields are the device, the mount point and the file-system type.
    MountedFileSystem mounted{decode_mount_field(words[0]), decode_mount_field(words[1]),
                              decode_mount_field(words[2])};
    if (device_types.count(mounted.fstype)) partitions.push_back(std::move(mounted));
  }
  return partitions;
}

std::optional<NetworkCounters> read_network_counters(const SystemRoots& roots) {
  const auto text = try_read_kernel_file(roots.proc / "net/dev");
  if (!text) return std::nullopt;
  NetworkCounters counters;
  bool any = false;
  for (std::string_view line : split_lines(*text)) {
    // "  eth0: rx_bytes rx_packets errs drop fifo frame compressed multicast tx_bytes tx_packets"
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Every interface line is summed, loopback included; the header lines have no colon and are
    // skipped. A line with a field that is not a number is left out whole.
    const auto words = split_blanks(line.substr(colon + 1));
    if (words.size() < 10) continue;
    const auto rx_bytes = to_u64(words[0]), rx_packets = to_u64(words[1]);
    const auto tx_bytes = to_u64(words[8]), tx_packets = to_u64(words[9]);
    if (!rx_bytes || !rx_packets || !tx_bytes || !tx_packets) continue;
    counters.bytes_recv += *rx_bytes;
    counters.packets_recv += *rx_packets;
    counters.bytes_sent += *tx_bytes;
    counters.packets_sent += *tx_packets;
    any = true;
  }
  if (!any) return std::nullopt;
  return counters;
}

std::int64_t read_boot_time(const SystemRoots& roots) {
  const fs::path path = roots.proc / "stat";
  const std::string text = read_kernel_file(path);
  for (std::string_view line : split_lines(text)) {
    const auto words = split_blanks(line);
    // btime is the boot time in seconds since the epoch.
    if (words.size() == 2 && words[0] == "btime") {
      if (auto seconds = to_u64(words[1])) return static_cast<std::int64_t>(*seconds);
    }
  }
  throw Error("cannot read the boot time: " + path.string() + " has no btime line");
}

std::optional<ProcessFigures> parse_process_stat(std::string_view text, std::uint64_t page_size) {
  // The name sits between the first '(' and the last ')', because a process name may itself hold
  // spaces or parentheses.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  ProcessFigures process;
  const auto pid = to_u64(text.substr(0, open));
  if (!pid) return std::nullopt;
  process.pid = static_cast<int>(*pid);
  process.name = std::string(text.substr(open + 1, close - open - 1));
  // After the name: state (field 3) ... utime (14), stime (15) ... starttime (22), vsize,
  // rss (24, in pages).
  const auto fields = split_blanks(trim_blanks(text.substr(close + 1)));
  // fields[0] is field 3, so field N sits at index N - 3: utime 14 at 11, stime 15 at 12,
  // starttime 22 at 19, rss 24 at 21. The times are in clock ticks.
  if (fields.size() < 22) return std::nullopt;
  const auto utime = to_u64(fields[11]), stime = to_u64(fields[12]);
  const auto start = to_u64(fields[19]);
  const auto rss = to_u64(fields[21]);
  if (!utime || !stime || !start || !rss) return std::nullopt;
  process.cpu_ticks = *utime + *stime;
  process.start_ticks = *start;
  process.rss_bytes = *rss * page_size;
  return process;
}

std::vector<ProcessFigures> read_processes(const SystemRoots& roots) {
  const std::uint64_t page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<ProcessFigures> processes;
  DIR* dir = ::opendir(roots.proc.c_str());
  if (!dir) throw_system_failure("read the process list in", roots.proc, errno);
  while (const dirent* entry = ::readdir(dir)) {
    // Only entries whose names are all digits are processes; a process whose stat file cannot be
    // read, or cannot be parsed, is left out.
    const auto pid = to_u64(entry->d_name);
    if (!pid) continue;
    const auto text = try_read_kernel_file(roots.proc / entry->d_name / "stat");
    if (!text) continue;  // ended, or not ours to read
    if (auto process = parse_process_stat(*text, page_size)) processes.push_back(*process);
  }
  ::closedir(dir);
  return processes;
}

}  // namespace pavix
