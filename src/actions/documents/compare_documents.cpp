// compare_documents: two versions of a document compared by a unified diff of their text, by a
// summary of the changes written by the AI service, or both. PDFs are read here (the pdf module),
// Word files through the office module, anything else as UTF-8 text.
#include <fmt/format.h>

#include "actions/common/ai_service.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/report_file.hpp"
#include "actions/documents/text_actions.hpp"
#include "ai/messages_client.hpp"
#include "config/config_store.hpp"
#include "engine/modules.hpp"
#include "formats/docx_text.hpp"
#include "formats/pdf_text.hpp"
#include "formats/text_diff.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// This is the max_tokens limit of the summary request.
constexpr int kSummaryTokens = 2000;
// Characters of each text sent to the service.
constexpr std::size_t kSentCharacters = 4000;

// The extension is compared in lowercase, so "Report.PDF" is read as a PDF. Every other ending,
// including .doc, is read as text with invalid UTF-8 dropped.
std::string document_text(const fs::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".pdf") return pdf_text_by_pages(path);
  if (extension == ".docx") return ModuleLoader::instance().function(kDocxParagraphText)(path);
  return read_file_dropping_invalid_utf8(path);
}

// Each text is cut to its first 4000 characters by utf8_prefix, so a long document is summarised
// only from its beginning.
std::string summary_request(std::string_view text1, std::string_view text2) {
  return fmt::format(
      "Compare these two document versions and provide a summary of the meaningful changes. "
      "Focus on:\n"
      "- Added sections or content\n"
      "- Removed sections or content\n"
      "- Modified clauses or terms\n"
      "- Changed numbers, dates, or amounts\n"
      "\n"
      "Document 1:\n"
      "{}\n"
      "\n"
      "Document 2:\n"
      "{}\n"
      "\n"
      "Provide a clear summary of changes.\n",
      utf8_prefix(text1, kSentCharacters), utf8_prefix(text2, kSentCharacters));
}

}  // namespace

ActionResult actions::compare_documents(const ActionSettings& settings, ActionContext&,
                                        StateManager&) {
  // The AI client check runs before anything else, so the action fails without a client even when
  // comparison_type is "text".
  if (auto missing = missing_ai_client("for semantic comparison")) {
    return ActionResult::failure(*missing);
  }
  const std::string file1_text = settings.get_string("file1");
  const std::string file2_text = settings.get_string("file2");
  const std::string type = settings.get_string("comparison_type", "semantic");
  const std::string output_file = settings.get_string("output_file");
  if (file1_text.empty() || file2_text.empty()) {
    return ActionResult::failure("file1 and file2 are required");
  }
  // Each path is resolved from the setting and then made absolute, so the paths kept in the data
  // are absolute.
  const fs::path path1 = fs::absolute(resolve_path(file1_text));
  const fs::path path2 = fs::absolute(resolve_path(file2_text));
  for (const fs::path& path : {path1, path2}) {
    std::error_code ec;
    // Because an error_code is used, a path whose status cannot be read counts as missing. The
    // first missing file ends the action.
    if (!fs::exists(path, ec))
      return ActionResult::failure("File does not exist: " + path.string());
  }
  const std::string name1 = path1.filename().string();
  const std::string name2 = path2.filename().string();

  print_line();
  print_line("  📑 Document Comparator");
  print_line("  Comparing:");
  print_line("    1. " + name1);
  print_line("    2. " + name2);
  print_line();

  // Both files are read only after the header has been printed. There is no try block here, so a
  // read failure leaves the action as an exception.
  const std::string text1 = document_text(path1);
  const std::string text2 = document_text(path2);

  std::optional<std::string> text_diff;
  // A type other than "text", "semantic" or "both" produces neither a diff nor a summary. The data
  // still records the type given.
  if (type == "text" || type == "both") {
    // This is a unified diff with 3 lines of context and empty line terminators, its lines joined
    // by "\n". Identical texts give an empty string, which is still stored as text_diff.
    text_diff = join(
        diff::unified_diff(diff::split_lines(text1), diff::split_lines(text2), name1, name2, 3, ""),
        "\n");
  }
  std::optional<std::string> summary;
  if (type == "semantic" || type == "both") {
    const std::optional<std::string> key = get_api_key();
    // The key is fetched only when a summary is needed, after any text diff has been built.
    if (!key) return ActionResult::failure("Anthropic API key not configured");
    ai::MessageRequest request;
    request.model = kActionModel;
    request.max_tokens = kSummaryTokens;
    request.user_message = summary_request(text1, text2);
    summary = ai::MessagesClient(*key).create_message(request);
    if (!summary->empty()) {
      print_line("  📊 Semantic Changes:");
      print_line(*summary);
      print_line();
    }
  }

  if (!output_file.empty()) {
    // {:=<19} pads an empty string with '=' to 19 characters, the length of "Document Comparison".
    std::string report =
        fmt::format("Document Comparison\n{:=<19}\n\nFile 1: {}\nFile 2: {}\n\n", "", name1, name2);
    // Empty sections are left out of the report, though the data below still carries them.
    if (summary && !summary->empty()) report += "Semantic Changes:\n" + *summary + "\n\n";
    if (text_diff && !text_diff->empty()) report += "Text Diff:\n" + *text_diff;
    // write_text_report resolves the output setting again, so the printed path is the one actually
    // written.
    const fs::path written = write_text_report(output_file, report);
    print_line("  💾 Saved comparison to " + written.string());
  }

  Json data = Json::object();
  data["file1"] = path1.string();
  data["file2"] = path2.string();
  data["comparison_type"] = type;
  if (text_diff) data["text_diff"] = *text_diff;
  if (summary) data["semantic_diff"] = *summary;
  return ActionResult::ok(fmt::format("Compared {} and {}", name1, name2), std::move(data));
}

}  // namespace pavix
