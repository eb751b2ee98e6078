/*
 * Prints the user's usage statistics. It tracks a viewing event, reads the stats record, prints
 * five counters, then the up to three commands with the highest counts. Any exception thrown on
 * the way is logged, shown in red and turned into exit code 1. That includes a counter that get
 * cannot read as an integer.
 */
#include <fmt/format.h>

#include <algorithm>

#include "analytics/usage_analytics.hpp"
#include "cli/commands.hpp"
#include "storage/logger.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {

int command_stats() {
  try {
    track_event("usage_stats_viewed");
    Json stats = get_usage_stats();
    print_line();
    print_line(colored("📊 Your Usage Statistics", "cyan"));
    print_line();
    print_line(fmt::format("  Days active: {}", stats["days_active"].get<std::int64_t>()));
    print_line(
        fmt::format("  Workflows created: {}", stats["workflows_created"].get<std::int64_t>()));
    print_line(fmt::format("  Workflows run: {}", stats["workflows_run"].get<std::int64_t>()));
    print_line(
        fmt::format("  AI assists used: {}", stats["ai_extractions_used"].get<std::int64_t>()));
    print_line(fmt::format("  Emails sent: {}", stats["emails_sent"].get<std::int64_t>()));
    print_line();
    const Json& commands = stats["most_used_commands"];
    // An empty record skips the heading and the trailing blank line.
    if (!commands.empty()) {
      std::vector<std::pair<std::string, std::int64_t>> counts;
      for (const auto& [name, count] : commands.items()) {
        // A count that is not an integer ranks as 0 instead of failing the command.
        counts.emplace_back(name, count.is_number_integer() ? count.get<std::int64_t>() : 0);
      }
      // Highest first; equal counts keep the record's order.
      std::stable_sort(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      print_line(colored("  Most used commands:", "cyan"));
      // At most three lines; fewer when fewer commands were recorded.
      for (std::size_t i = 0; i < counts.size() && i < 3; ++i) {
        print_line(fmt::format("    • {}: {} times", counts[i].first, counts[i].second));
      }
      print_line();
    }
    return 0;
  } catch (const std::exception& e) {
    logger().error("Error showing stats: {}", e.what());
    print_line(colored(fmt::format("✗ Error: {}", e.what()), "red"));
    return 1;
  }
}

}  // namespace pavix::cli
