// word_count: lines, words and characters of text files, and a summary printed and optionally
// written to a file.
#include <fmt/format.h>

#include <cstdint>

#include "actions/common/path_helpers.hpp"
#include "actions/common/report_file.hpp"
#include "actions/documents/text_actions.hpp"
#include "storage/logger.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Formats a count for the printed summary through grouped_fixed with zero decimals, passing it as
// a double.
std::string grouped(std::uint64_t number) {
  return grouped_fixed(static_cast<double>(number), 0);
}

struct Counts {
  // Starts at one because lines are the pieces between line feeds: each line feed adds one, so an
  // empty text is one line.
  std::uint64_t lines = 1;
  std::uint64_t words = 0;
  std::uint64_t characters = 0;
  std::uint64_t characters_no_spaces = 0;
};

// Lines are the pieces between line feeds (so a final line feed adds an empty last line, and an
// empty text is one line); words are runs of characters that are not Unicode white space.
Counts count_text(std::string_view text) {
  // Example: "a b\n" gives 4 characters, 2 characters without spaces, 2 words and 2 lines.
  Counts counts;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    next_code_point(text, i, c);  // the text was checked to be valid UTF-8
    ++counts.characters;
    if (c == U'\n') ++counts.lines;
    // Only space, line feed and tab are left out here, while words split on all Unicode white
    // space, so a carriage return or a no-break space still counts as a character without spaces.
    if (c != U' ' && c != U'\n' && c != U'\t') ++counts.characters_no_spaces;
    const bool space = is_unicode_white_space(c);
    // A word is counted where a non-space character follows white space or the start of the text.
    if (!space && !in_word) ++counts.words;
    in_word = !space;
  }
  return counts;
}

std::vector<fs::path> files_to_count(const std::string& input_file, const std::string& folder,
                                     const std::string& patterns) {
  // A single input file wins over the folder and is taken as it is, without the patterns.
  if (!input_file.empty()) return {resolve_path(input_file)};
  std::vector<fs::path> files;
  for (fs::path& path : glob_with_patterns(resolve_path(folder), patterns, true)) {
    std::error_code ec;
    // Directories matched by the patterns are dropped; with the error_code overload a failed check
    // gives false instead of throwing, so such a path is kept.
    if (!fs::is_directory(path, ec)) files.push_back(std::move(path));
  }
  return files;
}

}  // namespace

ActionResult actions::word_count(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string input_file = settings.get_string("input_file");
  const std::string input_folder = settings.get_string("input_folder");
  const std::string patterns = settings.get_string("file_pattern", "*.txt");
  const std::string output_file = settings.get_string("output_file");
  if (input_file.empty() && input_folder.empty()) {
    return ActionResult::failure("Either input_file or input_folder is required");
  }
  const std::vector<fs::path> files = files_to_count(input_file, input_folder, patterns);
  // Only finding no path at all fails the action; files that later fail to read are logged and
  // passed over.
  if (files.empty()) return ActionResult::failure("No files found");

  Json stats = Json::array();
  std::uint64_t total_words = 0;
  std::uint64_t total_characters = 0;
  std::string details;
  for (const fs::path& path : files) {
    Counts counts;
    // A file that can't be read is logged and skipped, so it appears in neither the records nor
    // the totals.
    try {
      counts = count_text(read_utf8_file(path));
    } catch (const std::exception& e) {
      logger().error("Error reading {}: {}", path.string(), e.what());
      continue;
    }
    // Only the file name is shown, so files with equal names in different folders look alike in
    // the summary.
    const std::string name = path.filename().string();
    Json record = Json::object();
    record["file"] = name;
    record["lines"] = counts.lines;
    record["words"] = counts.words;
    record["characters"] = counts.characters;
    record["characters_no_spaces"] = counts.characters_no_spaces;
    stats.push_back(std::move(record));
    total_words += counts.words;
    total_characters += counts.characters;
    details +=
        fmt::format("{}:\n  Lines: {}\n  Words: {}\n  Characters: {}\n\n", name,
                    grouped(counts.lines), grouped(counts.words), grouped(counts.characters));
  }

  // The file total is the number of records, that is, the files read, not the files found; the
  // per-file details follow the totals.
  const std::string summary =
      fmt::format("Word Count Summary:\nTotal files: {}\nTotal words: {}\nTotal characters: {}\n\n",
                  grouped(stats.size()), grouped(total_words), grouped(total_characters)) +
      details;
  print_line(summary);
  // The report file gets exactly the text that was printed.
  if (!output_file.empty()) write_text_report(output_file, summary);

  const std::string message =
      fmt::format("Analyzed {} files: {} words total", stats.size(), grouped(total_words));
  Json data = Json::object();
  data["stats"] = std::move(stats);
  // The character total is printed but not returned in the data.
  data["total_words"] = total_words;
  return ActionResult::ok(message, std::move(data));
}

}  // namespace pavix
