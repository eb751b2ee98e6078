// system_info_report: platform, processor, memory, disks, network counters and optionally the
// busiest processes, read from the kernel and printed as a report.
#include "actions/files/system_report.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <map>

#include "actions/files/file_actions.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace {

// Gigabytes here are 2^30 bytes, so every "_gb" figure in the report is binary: 8589934592 bytes
// give 8.0.
constexpr double kGigabyte = 1073741824.0;
// The gap between the two processor samples, handed to sources.wait. The busy percent and the
// process shares are measured over it.
constexpr std::chrono::milliseconds kSampleTime{1000};

// Rounded to two decimals. For example, 1610612736 bytes give 1.5.
double gigabytes(std::uint64_t bytes) {
  return round_to(static_cast<double>(bytes) / kGigabyte, 2);
}

// A percentage rounded to one decimal. For example, share(3, 8) gives 37.5.
double share(std::uint64_t part, std::uint64_t whole) {
  return round_to(percent_of(static_cast<double>(part), static_cast<double>(whole)), 1);
}

// An unknown count becomes JSON null rather than 0, so a reader of the report can tell "unknown"
// from zero.
Json optional_number(const std::optional<int>& value) {
  return value ? Json(*value) : Json();
}

Json optional_mhz(const std::optional<double>& value) {
  return value ? Json(round_to(*value, 2)) : Json();
}

std::string count_text(const std::optional<int>& value) {
  return value ? std::to_string(*value) : "unknown";
}

// What two readings of the processes a sample apart tell.
struct ProcessShare {
  int pid = 0;
  std::string name;
  double cpu_percent = 0;
  double memory_percent = 0;
};

// Each process's processor time over the sample, as a share of one processor (so a busy
// process on two processors shows up to 200%), and its resident memory as a share of the
// machine's. The sample's length comes from the machine's own tick count, the unit of the
// process times. A process missing from the first reading (or whose pid was reused) started
// during the sample: all its time falls in it.
std::vector<ProcessShare> process_shares(const std::vector<ProcessFigures>& before,
                                         const std::vector<ProcessFigures>& after,
                                         double elapsed_ticks, std::uint64_t memory_total) {
  // Indexes the first reading by pid. The pointers point into `before`, which is not touched while
  // they are used.
  std::map<int, const ProcessFigures*> earlier;
  for (const auto& process : before) earlier[process.pid] = &process;
  std::vector<ProcessShare> shares;
  for (const auto& process : after) {
    std::uint64_t ticks = process.cpu_ticks;
    // A process counts as the same one only when its pid is found and its start time matches.
    // Otherwise `ticks` keeps the whole cumulative time, as for a process born during the sample.
    if (auto it = earlier.find(process.pid);
        it != earlier.end() && it->second->start_ticks == process.start_ticks) {
      // A counter that went down would wrap the unsigned subtraction, so it counts as no time at
      // all.
      ticks = process.cpu_ticks >= it->second->cpu_ticks ? process.cpu_ticks - it->second->cpu_ticks
                                                         : 0;
    }
    ProcessShare share_of{process.pid, process.name, 0, 0};
    // With 50 ticks over an elapsed 100, the share is 50%. When elapsed is zero, the share stays 0
    // and nothing is divided by it.
    if (elapsed_ticks > 0) share_of.cpu_percent = static_cast<double>(ticks) / elapsed_ticks * 100;
    share_of.memory_percent =
        percent_of(static_cast<double>(process.rss_bytes), static_cast<double>(memory_total));
    shares.push_back(std::move(share_of));
  }
  // Two stable sorts: pid ascending first, then processor share descending. Processes with equal
  // shares (for example several idle ones at 0%) therefore stay in pid order, and the top-N list
  // is the same on every run.
  std::stable_sort(shares.begin(), shares.end(),
                   [](const auto& a, const auto& b) { return a.pid < b.pid; });
  std::stable_sort(shares.begin(), shares.end(),
                   [](const auto& a, const auto& b) { return a.cpu_percent > b.cpu_percent; });
  return shares;
}

// One reading of the machine. `processes` stays empty when processes were not asked for.
struct Sample {
  CpuTimes cpu;
  std::vector<ProcessFigures> processes;
};

Sample take_sample(const SystemRoots& roots, bool with_processes) {
  Sample sample;
  sample.cpu = read_cpu_times(roots);
  if (with_processes) sample.processes = read_processes(roots);
  return sample;
}

// The platform names come from uname, and a failure there throws. The processor name falls back to
// the machine architecture when cpuinfo names none.
Json system_record(const SystemRoots& roots, std::int64_t boot_time) {
  struct utsname names {};
  if (::uname(&names) != 0) throw Error("cannot read the system's name");
  std::string processor = read_processor_name(roots);
  if (processor.empty()) processor = names.machine;
  const auto booted = Clock::from_time_t(static_cast<std::time_t>(boot_time));
  const double uptime_seconds = std::chrono::duration<double>(Clock::now() - booted).count();
  Json system = Json::object();
  system["platform"] = names.sysname;
  system["platform_release"] = names.release;
  system["platform_version"] = names.version;
  system["architecture"] = names.machine;
  system["hostname"] = names.nodename;
  system["processor"] = processor;
  system["boot_time"] = iso_local(booted);
  system["uptime_hours"] = round_to(uptime_seconds / 3600.0, 1);
  return system;
}

Json memory_record(const MemoryFigures& memory) {
  // Used memory is whatever is not available. With a total of 16 GiB and 4 GiB available, used is
  // 12.0 and percent_used is 75.0.
  const std::uint64_t used = memory.total - memory.available;
  const std::uint64_t swap_used = memory.swap_total - memory.swap_free;
  Json record = Json::object();
  record["total_gb"] = gigabytes(memory.total);
  record["available_gb"] = gigabytes(memory.available);
  record["used_gb"] = gigabytes(used);
  record["percent_used"] = share(used, memory.total);
  record["swap_total_gb"] = gigabytes(memory.swap_total);
  record["swap_used_gb"] = gigabytes(swap_used);
  record["swap_percent_used"] = share(swap_used, memory.swap_total);
  return record;
}

// One record per partition whose usage can be read; the others are logged and left out.
Json disk_records(const SystemRoots& roots) {
  Json disks = Json::array();
  for (const MountedFileSystem& partition : read_disk_partitions(roots)) {
    VolumeUsage usage;
    // Only pavix::Error is caught here. An unreadable mount is logged and skipped, so the report
    // goes on with the other partitions, while any other exception ends the whole report.
    try {
      usage = read_volume_usage(partition.mountpoint);
    } catch (const Error& e) {
      logger().warning("Partition left out of the system report: {}", e.what());
      continue;
    }
    disks.push_back(Json{{"device", partition.device},
                         {"mountpoint", partition.mountpoint},
                         {"fstype", partition.fstype},
                         {"total_gb", gigabytes(usage.total)},
                         {"used_gb", gigabytes(usage.used)},
                         {"free_gb", gigabytes(usage.free)},
                         {"percent_used", share(usage.used, usage.total)}});
  }
  return disks;
}

Json network_record(const SystemRoots& roots) {
  const auto counters = read_network_counters(roots);
  // Unreadable network counters give an empty object instead of failing the report.
  if (!counters) return Json::object();
  return Json{{"bytes_sent_gb", gigabytes(counters->bytes_sent)},
              {"bytes_recv_gb", gigabytes(counters->bytes_recv)},
              {"packets_sent", counters->packets_sent},
              {"packets_recv", counters->packets_recv}};
}

// Flattens the report into category/metric/value rows. It reads the system, cpu, memory and disks
// entries, so it must run after all of them are filled. Each disk adds two rows named after its
// mountpoint.
Json export_rows(const Json& report) {
  const Json& system = report["system"];
  const Json& cpu = report["cpu"];
  const Json& memory = report["memory"];
  Json rows = Json::array();
  const auto row = [&](const char* category, std::string metric, Json value) {
    rows.push_back(
        Json{{"category", category}, {"metric", std::move(metric)}, {"value", std::move(value)}});
  };
  row("System", "Platform",
      system["platform"].get<std::string>() + " " + system["platform_release"].get<std::string>());
  row("System", "Hostname", system["hostname"]);
  row("System", "Uptime (hours)", system["uptime_hours"]);
  row("CPU", "Usage (%)", cpu["cpu_percent"]);
  row("CPU", "Cores (logical)", cpu["cpu_count_logical"]);
  row("Memory", "Total (GB)", memory["total_gb"]);
  row("Memory", "Used (GB)", memory["used_gb"]);
  row("Memory", "Usage (%)", memory["percent_used"]);
  for (const Json& disk : report["disks"]) {
    const std::string mountpoint = disk["mountpoint"];
    row("Disk", mountpoint + " Total (GB)", disk["total_gb"]);
    row("Disk", mountpoint + " Used (%)", disk["percent_used"]);
  }
  return rows;
}

// The physical core count and the frequency are taken from the caller as optionals rather than
// read back from the JSON. The frequency line appears only when a current frequency is known,
// rounded to whole MHz.
void print_report(const Json& report, const std::optional<int>& physical_cores,
                  const std::optional<double>& frequency) {
  const Json& system = report["system"];
  const Json& cpu = report["cpu"];
  const Json& memory = report["memory"];
  print_line("  System Information:");
  print_line(fmt::format("    Platform:    {} {}", system["platform"].get<std::string>(),
                         system["platform_release"].get<std::string>()));
  print_line(fmt::format("    Hostname:    {}", system["hostname"].get<std::string>()));
  print_line(fmt::format("    Processor:   {}", system["processor"].get<std::string>()));
  print_line(fmt::format("    Uptime:      {:.1f} hours", system["uptime_hours"].get<double>()));
  print_line();

  print_line("  CPU:");
  print_line(fmt::format("    Usage:       {}%", float_text(cpu["cpu_percent"].get<double>())));
  // A null logical count is turned back into nullopt, so count_text prints "unknown" for it.
  const std::optional<int> logical = cpu["cpu_count_logical"].is_null()
                                         ? std::nullopt
                                         : std::optional<int>(cpu["cpu_count_logical"].get<int>());
  print_line(fmt::format("    Cores:       {} physical, {} logical", count_text(physical_cores),
                         count_text(logical)));
  if (frequency) print_line(fmt::format("    Frequency:   {:.0f} MHz", *frequency));
  print_line();

  print_line("  Memory:");
  print_line(fmt::format("    Total:       {:.2f} GB", memory["total_gb"].get<double>()));
  print_line(fmt::format("    Used:        {:.2f} GB ({:.1f}%)", memory["used_gb"].get<double>(),
                         memory["percent_used"].get<double>()));
  print_line(fmt::format("    Available:   {:.2f} GB", memory["available_gb"].get<double>()));
  print_line();

  print_line("  Disk Partitions:");
  for (const Json& disk : report["disks"]) {
    print_line(fmt::format("    {}:", disk["mountpoint"].get<std::string>()));
    print_line(fmt::format("      Total:     {:.2f} GB", disk["total_gb"].get<double>()));
    print_line(fmt::format("      Used:      {:.2f} GB ({:.1f}%)", disk["used_gb"].get<double>(),
                           disk["percent_used"].get<double>()));
    print_line(fmt::format("      Free:      {:.2f} GB", disk["free_gb"].get<double>()));
  }
  print_line();
}

ActionResult generate_report(const ActionSettings& settings, const SystemReportSources& sources) {
  const bool include_processes = settings.get_bool("include_processes", false);
  // A negative top_n is clamped to 0. The processes heading is still printed, but then it lists no
  // process.
  const std::int64_t top_n = std::max<std::int64_t>(0, settings.get_int("top_n_processes", 5));
  const SystemRoots& roots = sources.roots;

  // Every reading happens before anything is printed. A read that throws therefore fails the
  // report before any part of it appears.
  const std::int64_t boot_time = read_boot_time(roots);
  const Sample first = take_sample(roots, include_processes);
  // The wait returns true when the run was stopped. The Error thrown here is turned into a failure
  // result by system_info_report_from.
  if (sources.wait(kSampleTime)) throw Error("stopped before the processor sample was taken");
  const Sample second = take_sample(roots, include_processes);

  // The counts, frequency and memory are read after the second sample, so the sample gap is not
  // lengthened.
  const std::optional<int> logical = read_logical_cpu_count(roots);
  const std::optional<int> physical = read_physical_core_count(roots);
  const CpuFrequency frequency = read_cpu_frequency(roots);
  const MemoryFigures memory = read_memory(roots);

  Json report = Json::object();
  report["system"] = system_record(roots, boot_time);
  report["cpu"] = Json{{"cpu_percent", round_to(cpu_busy_percent(first.cpu, second.cpu), 1)},
                       {"cpu_count_logical", optional_number(logical)},
                       {"cpu_count_physical", optional_number(physical)},
                       {"cpu_freq_current_mhz", optional_mhz(frequency.current_mhz)},
                       {"cpu_freq_min_mhz", optional_mhz(frequency.min_mhz)},
                       {"cpu_freq_max_mhz", optional_mhz(frequency.max_mhz)}};
  report["memory"] = memory_record(memory);
  report["disks"] = disk_records(roots);
  report["network"] = network_record(roots);
  report["processes"] = Json::array();

  // The report is printed before the processes section, which follows only when processes were
  // asked for.
  print_report(report, physical, frequency.current_mhz);

  if (include_processes) {
    print_line(fmt::format("  Top {} Processes by CPU:", top_n));
    // The ticks of the sample counted over all processors, divided back to one processor.
    const double elapsed =
        second.cpu.total > first.cpu.total
            ? static_cast<double>(second.cpu.total - first.cpu.total) / logical.value_or(1)
            : 0.0;
    // For example, if the machine total rose by 400 ticks on 4 logical processors, elapsed is 100,
    // and a process that used 150 ticks shows 150%. An unknown processor count divides by 1.
    const auto shares = process_shares(first.processes, second.processes, elapsed, memory.total);
    // Lists at most top_n processes, and fewer when fewer were read.
    for (std::size_t i = 0; i < shares.size() && i < static_cast<std::size_t>(top_n); ++i) {
      const ProcessShare& process = shares[i];
      // The rounded figures are both printed and stored, so the screen and the data agree.
      const double cpu = round_to(process.cpu_percent, 1);
      const double used = round_to(process.memory_percent, 1);
      print_line(
          fmt::format("    {}. {}: {:.1f}% CPU, {:.1f}% Memory", i + 1, process.name, cpu, used));
      report["processes"].push_back(Json{{"name", process.name},
                                         {"pid", process.pid},
                                         {"cpu_percent", cpu},
                                         {"memory_percent", used}});
    }
    print_line();
  }

  report["generated_at"] = iso_now();
  // The rows are built last, from the finished report.
  report["data"] = export_rows(report);
  const std::string message =
      fmt::format("System report generated: {}% CPU, {}% memory used",
                  float_text(report["cpu"]["cpu_percent"].get<double>()),
                  float_text(report["memory"]["percent_used"].get<double>()));
  return ActionResult::ok(message, std::move(report));
}

}  // namespace

SystemReportSources live_system_sources() {
  // The live roots are SystemRoots' defaults, /proc and /sys.
  return SystemReportSources{SystemRoots{}, &wait_unless_stopped};
}

ActionResult system_info_report_from(const ActionSettings& settings,
                                     const SystemReportSources& sources) {
  print_line();
  print_line("  Gathering system information...");
  print_line();
  // Any std::exception, Error included, becomes a failure result whose message is logged with its
  // trace.
  try {
    return generate_report(settings, sources);
  } catch (const std::exception& e) {
    const std::string message = fmt::format("Failed to generate system report: {}", e.what());
    logger().error_with_trace(message, e);
    return ActionResult::failure(message);
  }
}

// The context and state manager are not used; this runs the report on the live sources.
ActionResult actions::system_info_report(const ActionSettings& settings, ActionContext&,
                                         StateManager&) {
  return system_info_report_from(settings, live_system_sources());
}

}  // namespace pavix
