// The command table: every command, its arguments and help texts, parsed with CLI11.
#pragma once

#include <memory>
#include <string>

#include "cli/commands.hpp"

namespace CLI {
class App;
}

namespace pavix::cli {

inline constexpr const char* kVersion = "1.2.0";

class CommandTable {
 public:
  CommandTable();
  ~CommandTable();

  // Parses the command line into `line`. Returns the exit code when the process must end here
  // (help or version printed: 0; a rejected command line: 2, after usage and an error line on
  // standard error), or nothing when a command (or none) was given.
  std::optional<int> parse(int argc, char** argv);

  const CommandLine& line() const { return line_; }
  std::string help() const;
  // The parser itself, for what is generated from the table (the manual page).
  const CLI::App& app() const { return *app_; }

 private:
  void attach_footer() const;
  int show_help(const char* program) const;

  std::unique_ptr<CLI::App> app_;
  CommandLine line_;
};

// Calls the function of the parsed command and returns its exit code.
int dispatch(const CommandLine& line, const CommandTable& table);

}  // namespace pavix::cli
