// extract_text_with_ai: the AI service answers a query about each new document of a folder
// (PDF, plain text or Word); each answered document is marked processed, so that it is sent once.
#include <fmt/format.h>

#include <set>

#include "actions/common/ai_service.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/documents/ai_documents.hpp"
#include "actions/documents/ai_extraction_actions.hpp"
#include "config/config_store.hpp"
#include "engine/stop_flag.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/secrets.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Sampling temperature set once on the request and used for every document of a run.
constexpr double kExtractionTemperature = 0.3;
// Characters of a document's text sent at most; a longer text is cut and marked as cut.
constexpr std::size_t kMaxSentCharacters = 50000;

// The data of a run that sent nothing: both counts zero and an empty list, with the same keys as a
// full result except "query".
Json no_documents() {
  Json data = Json::object();
  data["processed"] = 0;
  data["extracted"] = 0;
  data["data"] = Json::array();
  return data;
}

// The folder's entries whose names end in one of the endings (case-sensitive), ending by ending
// in listing order, each once.
std::vector<fs::path> documents_in(const fs::path& folder,
                                   const std::vector<std::string>& endings) {
  // Each path is kept once even when two endings match it, as with ".txt" listed twice in
  // file_types, so no document is sent twice in one run.
  std::vector<fs::path> found;
  std::set<fs::path> seen;
  for (const std::string& ending : endings) {
    for (fs::path& path : glob_one_pattern(folder, "*" + ending)) {
      if (seen.insert(path).second) found.push_back(std::move(path));
    }
  }
  return found;
}

// The text of a document by its ending; nothing (logged) for a document that is skipped.
std::optional<std::string> document_text(const fs::path& path) {
  // The ending is lowercased only here, so "REPORT.PDF" is read as a PDF, but it is found at all
  // only when file_types lists ".PDF".
  const std::string ending = ascii_lower(path.extension().string());
  if (ending == ".pdf") return pdf_text_by_pages(path);
  if (ending == ".txt") return read_file_dropping_invalid_utf8(path);
  if (ending == ".docx") {
    if (!word_reading_available()) {
      logger().warning("Skipped {}: Word documents cannot be read (the office module is missing)",
                       path.string());
      return std::nullopt;
    }
    return word_document_text(path);
  }
  // Any other ending can come only from file_types; the caller then skips the document without
  // marking it, so it is offered again on every run.
  logger().warning("Unsupported file type: {}", ending);
  return std::nullopt;
}

// Built once per run from the query, which reaches here already passed through mask_secret_text.
std::string system_prompt(std::string_view query) {
  return fmt::format(
      "You are extracting specific information from a document.\n"
      "\n"
      "Query: {}\n"
      "\n"
      "Extract ONLY the information that matches the query. Be concise and structured.\n"
      "Return the extracted information in a clear, organized format.\n"
      "If no relevant information is found, return \"No relevant information found.\" ",
      query);
}

std::string user_message(std::string_view name, std::string_view text) {
  return fmt::format("Document: {}\n\nContent:\n{}\n\nExtract the requested information:", name,
                     text);
}

}  // namespace

// Steps: check the AI client, list the folder's documents, keep those the state has not seen, cap
// them at max_files, then send them one at a time and mark each answered one processed.
ActionResult actions::extract_text_with_ai(const ActionSettings& settings, ActionContext&,
                                           StateManager& state) {
  // Checked before the folder is touched, so a missing client fails without any scanning.
  if (auto missing = missing_ai_client("for AI text extraction")) {
    return ActionResult::failure(*missing);
  }
  const std::string folder_text = settings.get_string("input_folder", "~/Documents");
  const std::string query = settings.get_string("query", "extract all relevant information");
  std::vector<std::string> endings = {".pdf", ".txt", ".docx"};
  // file_types replaces the defaults only when present and not null; an empty list matches nothing
  // and ends in "No files found".
  if (settings.has("file_types") && !settings.get("file_types").is_null()) {
    endings = settings.get_string_list("file_types");
  }
  // A negative max_files counts as 0, which selects no document; with 10 and 25 new documents, the
  // first 10 are sent and the warning reads "Limited processing to 10 files (found 25)".
  const std::int64_t max_files = std::max<std::int64_t>(settings.get_int("max_files", 10), 0);

  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure("Input folder does not exist: " + folder.string());
  }

  const std::vector<fs::path> documents = documents_in(folder, endings);
  if (documents.empty()) {
    return ActionResult::ok(fmt::format("No files found with types {}", display_form(endings)),
                            no_documents());
  }
  std::vector<std::string> texts;
  for (const fs::path& path : documents) texts.push_back(path.string());
  // The state compares paths as strings, so the same file reached by another spelling of its path
  // counts as new.
  std::vector<std::string> fresh = state.get_unprocessed_files(texts);
  if (fresh.empty()) return ActionResult::ok("No new files to process", no_documents());
  const std::size_t count = fresh.size();
  if (count > static_cast<std::size_t>(max_files)) {
    fresh.resize(static_cast<std::size_t>(max_files));
    logger().warning("Limited processing to {} files (found {})", max_files, count);
  }
  const std::size_t to_process = fresh.size();
  logger().info("Processing {} files with AI semantic extraction", to_process);

  print_line();
  // Control characters are stripped from the folder and query before they reach the terminal.
  print_line("  Scanning " + strip_control_chars(folder.string()) + "...");
  print_line(fmt::format("  Found {} files total ({} to process)", documents.size(), to_process));
  print_line();
  print_line("  Using AI to extract: " + strip_control_chars(query) + "...");

  // The key is looked up only after the header is printed, so a missing key still fails here even
  // though the client check passed.
  const std::optional<std::string> key = get_api_key();
  if (!key) return ActionResult::failure("API key not configured. Run: pavix configure");
  const Json config = get_semantic_extraction_config();

  ai::MessageRequest request;
  request.model = config.value("model", std::string(kDefaultAiModel));
  request.max_tokens = config.value("max_tokens", 2048);
  request.temperature = kExtractionTemperature;
  // The same request is reused for every document; only user_message changes on each pass.
  request.system = system_prompt(mask_secret_text(query));

  Json records = Json::array();
  std::size_t total_characters = 0;
  for (std::size_t index = 0; index < to_process; ++index) {
    // Checked between documents; those not reached stay unmarked for the next run.
    if (stop_requested()) break;
    const fs::path path = fresh[index];
    const std::string name = path.filename().string();
    print_line(fmt::format("  [{}/{}] Processing {}...", index + 1, to_process,
                           strip_control_chars(name)));
    try {
      std::optional<std::string> text = document_text(path);
      // A skipped document is neither recorded nor marked, so a later run offers it again.
      if (!text) continue;
      // Lengths count UTF-8 characters, not bytes: a 60000-character text is cut to its first
      // 50000 characters, and the marker is added after them.
      if (utf8_length(*text) > kMaxSentCharacters) {
        *text = utf8_prefix(*text, kMaxSentCharacters) + "\n\n[Content truncated...]";
        logger().info("Truncated {} to {} characters", name, kMaxSentCharacters);
      }
      request.user_message = user_message(name, *text);
      std::string reply = ask_ai_service(*key, request, settings.json());
      // An empty reply is recorded as this text, and its 20 characters are counted.
      if (reply.empty()) reply = "No content extracted";
      const std::size_t characters = utf8_length(reply);

      Json record = Json::object();
      record["file"] = name;
      record["path"] = path.string();
      record["extracted_content"] = reply;
      record["query"] = query;
      record["extracted_at"] = iso_now();
      records.push_back(std::move(record));
      Json metadata = Json::object();
      metadata["query"] = query;
      metadata["content_length"] = characters;
      // Marked only after a reply has come back, so a failed request leaves the document to be
      // tried again.
      state.mark_file_processed(path, metadata);
      total_characters += characters;
      logger().info("Extracted content from {} ({} chars)", name, characters);
      print_line(fmt::format("       ✓ Extracted {} characters", characters));
    } catch (const std::exception& e) {
      // Not marked processed: the next run tries this document again.
      logger().error("Error processing {}: {}", path.string(), e.what());
      print_line("       ✗ Error: " + strip_control_chars(e.what()));
    }
  }

  print_line();
  print_line(fmt::format("  ✓ Successfully processed {}/{} files", records.size(), to_process));
  print_line(fmt::format("  Total content extracted: {} characters", total_characters));
  print_line();

  const std::size_t extracted = records.size();
  Json data = Json::object();
  // "processed" is the number selected, even when the run stopped early or some failed;
  // "extracted" counts the answers actually recorded.
  data["processed"] = to_process;
  data["extracted"] = extracted;
  data["query"] = query;
  data["data"] = std::move(records);
  return ActionResult::ok(fmt::format("Processed {} files with AI extraction", extracted),
                          std::move(data));
}

}  // namespace pavix
