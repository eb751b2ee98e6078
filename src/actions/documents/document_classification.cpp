// document_classification: the AI service puts each document of a folder into one of a list of
// categories; optionally each document moves into a sub-folder named after its category. The
// answer only ever selects an entry of the list: no folder is named by the service itself.
#include <fmt/format.h>

#include "actions/common/ai_service.hpp"
#include "actions/common/entry_names.hpp"
#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/report_file.hpp"
#include "actions/documents/ai_documents.hpp"
#include "actions/documents/ai_extraction_actions.hpp"
#include "config/config_store.hpp"
#include "engine/stop_flag.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/unicode_chars.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The reply is meant to be one category name, so every request is capped at this small number of
// tokens.
constexpr int kCategoryTokens = 50;
// At most this many of the glob's documents are classified per run; the rest are dropped before
// any request is sent.
constexpr std::size_t kMaxDocuments = 50;
// Only the first three pages of a PDF are read, while a .docx is read whole.
constexpr int kPdfPagesRead = 3;
constexpr std::size_t kTextCharactersRead = 4000;
// The cap applied by classification_request: a .docx of 10,000 characters is read whole, but only
// its first 2000 are sent; a text file is read to 4000 and likewise cut to 2000.
constexpr std::size_t kSentCharacters = 2000;
// The fallback for an answer that matches no entry; it is lower-case so that it compares directly
// with lower-cased entries.
constexpr const char* kOther = "other";

// The categories go in as one comma-separated list, such as "invoice, contract, receipt", and the
// document's text follows the instruction, cut by utf8_prefix.
std::string classification_request(const std::vector<std::string>& categories,
                                   std::string_view text) {
  return fmt::format(
      "Classify this document into ONE of these categories: {}\n"
      "\n"
      "Return only the category name, nothing else.\n"
      "\n"
      "Document text:\n"
      "{}\n",
      join(categories, ", "), utf8_prefix(text, kSentCharacters));
}

// What is read of a document; nothing for a PDF when PDFs cannot be read.
std::string classified_text(const fs::path& path) {
  // The ending is lower-cased first, so "Scan.PDF" is read as a PDF; every other ending, .doc
  // included, goes to text_file_start.
  const std::string ending = ascii_lower(path.extension().string());
  if (ending == ".pdf") return pdf_text_by_pages(path, kPdfPagesRead);
  if (ending == ".docx") return word_document_text(path);
  return text_file_start(path, kTextCharactersRead);
}

// The result of matching an answer against the category list; listed decides whether organize may
// move the document.
struct Category {
  std::string name;
  bool listed;  // one of the categories (else the fallback "other", not in the list)
};

// The answer as one of the categories (lower-cased), else "other".
Category category_of(std::string_view answer, const std::vector<std::string>& allowed) {
  // The answer is trimmed and lower-cased, and each entry is lower-cased for the comparison. So "
  // Invoice\n" matches the entry "Invoice" and yields "invoice", which is also the folder name
  // used.
  const std::string category = unicode_lower(trim_unicode_white_space(answer));
  bool other_listed = false;
  for (const std::string& entry : allowed) {
    const std::string lowered = unicode_lower(entry);
    if (lowered == category) return Category{category, true};
    // Records whether "other" is itself an entry: with the default list, the fallback counts as
    // listed and its documents are organised into an "other" folder.
    other_listed = other_listed || lowered == kOther;
  }
  // For the list ["invoice"] and the answer "memo", this gives {"other", false}: the document is
  // counted as other but never moved.
  return Category{kOther, other_listed};
}

// Moves the document into <folder>/<category>, a plain folder made when missing, under its own
// name or the next free one; recorded for undo.
void move_into_category(StateManager& state, const fs::path& document, const fs::path& folder,
                        const std::string& category) {
  // Entries come from the settings, so the chosen one is still checked as a folder name. The throw
  // ends only this document, through the loop's general catch.
  if (auto problem = entry_name_problem(category)) {
    throw Error(fmt::format("the category '{}' cannot name a folder: it {}",
                            escape_control_chars(category), *problem));
  }
  const fs::path target = folder / category;
  // The error from create_directory is ignored: the kind is read again below, which catches a
  // failed creation as well as a symbolic link or file already at that name.
  if (entry_kind(target) == EntryKind::missing) {
    std::error_code made;
    fs::create_directory(target, made);
  }
  if (entry_kind(target) != EntryKind::plain_folder) {
    throw Error(
        fmt::format("{} is not a plain folder (a symbolic link or a file)", target.string()));
  }
  // A failure to record the move surfaces as UndoRecordError, which ends the whole loop.
  move_for_undo(state, document, target / document.filename());
}

}  // namespace

// Checks the AI client, settings, folder and API key in turn, returning a failure before any
// request is made. Then, in glob order, it asks the service about each document, records and
// counts its category, and moves it when organize is set.
ActionResult actions::document_classification(const ActionSettings& settings, ActionContext&,
                                              StateManager& state) {
  if (auto missing = missing_ai_client("for document classification")) {
    return ActionResult::failure(*missing);
  }
  const std::string folder_text = settings.get_string("input_folder");
  const std::string file_pattern = settings.get_string("file_pattern", "*.pdf,*.doc,*.docx,*.txt");
  std::vector<std::string> categories = {"invoice", "contract", "receipt",
                                         "report",  "letter",   "other"};
  // A missing or null categories setting keeps the six defaults; any other value replaces them
  // entirely, so "other" is listed only if it is given.
  if (settings.has("categories") && !settings.get("categories").is_null()) {
    categories = settings.get_string_list("categories");
  }
  const bool organize = settings.get_bool("organize", false);
  const std::string output_file = settings.get_string("output_file");
  if (folder_text.empty()) return ActionResult::failure("input_folder is required");
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure("Folder does not exist: " + folder.string());
  }
  // Only moving documents requires the folder to pass own_folder_problem; classifying alone leaves
  // the folder untouched.
  if (organize) {
    if (auto own = own_folder_problem(folder)) return ActionResult::failure(*own);
  }
  const std::optional<std::string> key = get_api_key();
  if (!key) return ActionResult::failure("Anthropic API key not configured");

  std::vector<fs::path> documents = glob_with_patterns(folder, file_pattern);
  if (documents.empty()) {
    return ActionResult::failure("No files found matching pattern: " + file_pattern);
  }
  print_line();
  print_line("  🏷️  Document Classifier");
  print_line(fmt::format("  Classifying {} document(s)...", documents.size()));
  print_line();
  if (documents.size() > kMaxDocuments) documents.resize(kMaxDocuments);

  // One request is built and reused; only user_message changes per document.
  ai::MessageRequest request;
  request.model = kActionModel;
  request.max_tokens = kCategoryTokens;
  Json classifications = Json::array();
  Json counts = Json::object();
  std::vector<std::string> errors;
  for (const fs::path& path : documents) {
    // A stop request is honoured between documents; those already classified stay in the results
    // and in the report.
    if (stop_requested()) break;
    const std::string name = path.filename().string();
    print_line("  → Classifying " + strip_control_chars(name) + "...");
    try {
      request.user_message = classification_request(categories, classified_text(path));
      const Category found =
          category_of(ask_ai_service(*key, request, settings.json()), categories);
      const std::string& category = found.name;
      Json record = Json::object();
      record["filename"] = name;
      record["path"] = path.string();
      record["category"] = category;
      // The record is added before any move. A document whose move then throws still appears in
      // classifications and counts, with its error also in errors.
      classifications.push_back(std::move(record));
      // counts.value gives 0 for a category not seen yet, so the third invoice sets
      // counts["invoice"] to 3.
      counts[category] = counts.value(category, 0) + 1;
      print_line("  ✓ " + strip_control_chars(category));
      if (organize && !found.listed) {
        // Only the listed categories name folders.
        print_line("    → Left in place: other is not one of the categories");
      } else if (organize) {
        move_into_category(state, path, folder, category);
        print_line(fmt::format("    → Moved to {}/", strip_control_chars(category)));
      }
    } catch (const UndoRecordError& e) {
      errors.push_back(fmt::format("{}: {}", name, e.what()));
      logger().error("Failed to classify {}: {}", name, e.what());
      break;  // no later move could be recorded either
    } catch (const std::exception& e) {
      errors.push_back(fmt::format("{}: {}", name, e.what()));
      logger().error("Failed to classify {}: {}", name, e.what());
      print_line("  ✗ " + strip_control_chars(errors.back()));
    }
  }

  // The report holds only the classifications array, not the counts or errors, and it is written
  // even after a stop or an undo-record failure.
  if (!output_file.empty()) {
    const fs::path saved = write_json_report(output_file, classifications);
    print_line();
    print_line("  💾 Saved results to " + strip_control_chars(saved.string()));
  }

  Json data = Json::object();
  data["classified_count"] = classifications.size();
  data["classifications"] = classifications;
  data["category_counts"] = std::move(counts);
  data["errors"] = errors;
  data["organized"] = organize;
  std::string message = fmt::format("Classified {} document(s)", classifications.size());
  if (!errors.empty()) message += fmt::format(" ({} errors)", errors.size());
  // The run succeeds when at least one document was classified, even if others failed. With none
  // classified, it fails with "Classified 0 document(s)" plus any error count.
  return ActionResult(!classifications.empty(), message, std::move(data));
}

}  // namespace pavix
