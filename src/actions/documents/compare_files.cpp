// compare_files: the difference listing of two text files by lines, words or characters, its
// counts, the similarity, and an optional report holding the start of the listing.
#include <fmt/format.h>

#include <optional>

#include "actions/common/path_helpers.hpp"
#include "actions/documents/text_actions.hpp"
#include "formats/text_diff.hpp"
#include "storage/logger.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// This is the most difference entries written to the report. The returned data holds only counts,
// so it is not capped.
constexpr std::size_t kReportedEntries = 1000;

// An unknown comparison type leaves listing empty but still computes ratio.
struct Comparison {
  std::optional<diff::DifferenceListing> listing;  // none for an unknown comparison type
  double ratio = 0;
};

// The listing by the comparison type, and the similarity: over the lines in line mode, over the
// whole texts as characters otherwise (which is the listing's own ratio in char mode).
Comparison compare_texts(std::string_view text1, std::string_view text2, std::string_view type) {
  // Line mode keeps the line endings, so a line whose only change is its ending counts as removed
  // and added. Char mode compares single characters.
  Comparison result;
  if (type == "line") {
    result.listing = diff::difference_listing(diff::split_lines_keeping_ends(text1),
                                              diff::split_lines_keeping_ends(text2));
    result.ratio = result.listing->ratio;
  } else if (type == "char") {
    result.listing =
        diff::difference_listing(diff::split_characters(text1), diff::split_characters(text2));
    result.ratio = result.listing->ratio;
  } else {
    // Word mode takes its listing from words, but its similarity from the whole texts as
    // characters.
    if (type == "word") {
      result.listing = diff::difference_listing(diff::split_words(text1), diff::split_words(text2));
    }
    result.ratio = diff::character_similarity_ratio(text1, text2);
  }
  return result;
}

// This is reached only when a listing exists, so the type is line, word or char. Char takes the
// last branch.
void print_counts(std::string_view type, const diff::DifferenceListing& listing) {
  struct Labels {
    std::string_view heading, added, removed;
  };
  const Labels labels =
      type == "line" ? Labels{"Line-by-line comparison:", "Added lines:   ", "Removed lines: "}
      : type == "word"
          ? Labels{"Word-by-word comparison:", "Added words:   ", "Removed words: "}
          : Labels{"Character-by-character comparison:", "Added chars:   ", "Removed chars: "};
  print_line(fmt::format("  {}", labels.heading));
  print_line(fmt::format("    {}{}", labels.added, listing.added));
  print_line(fmt::format("    {}{}", labels.removed, listing.removed));
}

std::string report_text(const fs::path& path1, const fs::path& path2, std::string_view type,
                        const std::string& similarity, bool identical,
                        const std::vector<std::string>& entries) {
  // Both {:=<50} and {:-<50} turn an empty argument into a rule of 50 characters.
  std::string text = fmt::format(
      "File Comparison Report\n{:=<50}\n\nFile 1: {}\nFile 2: {}\nComparison Type: {}\n"
      "Similarity: {}%\nIdentical: {}\n\nDifferences:\n{:-<50}\n",
      "", path1.string(), path2.string(), type, similarity, identical ? "True" : "False", "");
  // For example, 1500 entries write the first 1000, joined by newlines, followed by "... and 500
  // more differences".
  const std::size_t shown = std::min(entries.size(), kReportedEntries);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i != 0) text += '\n';
    text += entries[i];
  }
  if (entries.size() > kReportedEntries) {
    text += fmt::format("\n\n... and {} more differences\n", entries.size() - kReportedEntries);
  }
  return text;
}

}  // namespace

ActionResult actions::compare_files(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string file1_text = settings.get_string("file1");
  const std::string file2_text = settings.get_string("file2");
  const std::string type = settings.get_string("comparison_type", "line");
  const std::string output_text = settings.get_string("output_file");
  if (file1_text.empty() || file2_text.empty()) {
    return ActionResult::failure("Must specify both 'file1' and 'file2'");
  }
  const fs::path path1 = fs::absolute(resolve_path(file1_text));
  const fs::path path2 = fs::absolute(resolve_path(file2_text));
  // One error_code serves both checks. As in compare_documents, a status that cannot be read
  // counts as a missing file.
  std::error_code ec;
  if (!fs::exists(path1, ec))
    return ActionResult::failure("File1 does not exist: " + path1.string());
  if (!fs::exists(path2, ec))
    return ActionResult::failure("File2 does not exist: " + path2.string());
  const std::string name1 = path1.filename().string();
  const std::string name2 = path2.filename().string();

  print_line();
  print_line("  Comparing files...");
  print_line("    File 1: " + name1);
  print_line("    File 2: " + name2);
  print_line();

  // This try covers reading, comparing and writing the report, and turns any std::exception into a
  // failed result.
  try {
    const std::string text1 = read_file_dropping_invalid_utf8(path1);
    const std::string text2 = read_file_dropping_invalid_utf8(path2);
    const Comparison comparison = compare_texts(text1, text2, type);
    bool identical = false;
    std::size_t differences = 0;
    // A static empty vector lets entries bind as a reference even when there is no listing.
    static const std::vector<std::string> kNoEntries;
    const std::vector<std::string>& entries =
        comparison.listing ? comparison.listing->entries : kNoEntries;
    if (comparison.listing) {
      print_counts(type, *comparison.listing);
      differences = comparison.listing->added + comparison.listing->removed;
      // Identity comes only from the listing. An unknown type therefore reports identical false
      // with 0 differences, whatever the texts are.
      identical = differences == 0;
    }
    // The similarity text has one decimal, so a ratio of 0.8765 shows as "87.6" or "87.7"
    // depending on formatting. The same figure is used in the report, the summary and the message.
    const std::string similarity = fmt::format("{:.1f}", comparison.ratio * 100);
    print_line("    Similarity:    " + similarity + "%");
    print_line();

    std::optional<fs::path> output;
    if (!output_text.empty()) {
      output = resolve_path(output_text);
      // The output's parent folders are created first, so a report can land in a folder that did
      // not exist yet.
      if (output->has_parent_path()) fs::create_directories(output->parent_path());
      write_output_file(*output, report_text(path1, path2, type, similarity, identical, entries));
      print_line("  ✓ Comparison report saved to: " + output->filename().string());
      print_line();
      logger().info("Saved comparison report to {}", output->string());
    }

    Json summary = Json::object();
    summary["file1"] = name1;
    summary["file2"] = name2;
    summary["similarity"] = similarity + "%";
    summary["identical"] = identical ? "Yes" : "No";
    Json data = Json::object();
    data["file1"] = path1.string();
    data["file2"] = path2.string();
    // The numeric percentage is rounded separately to one decimal by round_to, alongside the
    // formatted text.
    data["similarity_percent"] = round_to(comparison.ratio * 100, 1);
    data["identical"] = identical;
    data["comparison_type"] = type;
    data["differences_count"] = differences;
    // This is null when no report was asked for.
    data["output_file"] = output ? Json(output->string()) : Json();
    // This holds a single summary row, with display texts such as "Yes"/"No" and a percent sign.
    data["data"] = Json::array({std::move(summary)});
    return ActionResult::ok(
        identical ? "Files are identical" : fmt::format("Files differ ({}% similar)", similarity),
        std::move(data));
  } catch (const std::exception& e) {
    logger().error("Error comparing files: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to compare files: {}", e.what()));
  }
}

}  // namespace pavix
