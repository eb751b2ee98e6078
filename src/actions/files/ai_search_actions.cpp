// find_similar_files and find_related: each file of a tree scored by the AI service, one short
// request per file, through the one Messages API client.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "actions/common/ai_service.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/report_file.hpp"
#include "actions/files/file_records.hpp"
#include "actions/files/search_actions.hpp"
#include "ai/messages_client.hpp"
#include "config/config_store.hpp"
#include "engine/modules.hpp"
#include "engine/stop_flag.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Scores files by asking the AI service one short question per candidate and reading the reply as
// a number. Both actions collect at most kMaxCandidates regular files from the search tree and
// hand them to score_files with a prompt builder. They then cut the sorted results to max_results
// and report them as records. find_similar_files sends the start of the reference file and of each
// candidate. find_related sends only each candidate's name and path relative to the search folder,
// and uses a fixed threshold.
constexpr int kScoreTokens = 10;
// At most this many files are scored per run.
constexpr std::size_t kMaxCandidates = 50;
// Characters of each text taken, and of those sent.
constexpr std::size_t kTextCharacters = 2000;
constexpr std::size_t kSentCharacters = 1000;
constexpr double kRelatedThreshold = 0.5;

// The answer as a score: a decimal number and nothing else once trimmed ("0.85", "1", ".5",
// "8.5e-1"); any other answer ("Score: 0.85", "high", "nan") is none.
std::optional<double> score_of(std::string_view answer) {
  std::string_view text = trim_blanks(answer);
  // from_chars does not accept a leading '+', so it is dropped first; " +0.85 " becomes 0.85.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The first-character check turns away words such as "nan" and "inf". "-inf" passes it but fails
  // the finiteness test below.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) ||
                        text.front() == '.' || text.front() == '-')) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must parse. "0.85 points" stops at the space and is no score.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool is_pdf(const fs::path& path) {
  return ascii_lower(path.extension().string()) == ".pdf";
}

// The start of a file's text: a PDF's page texts when a PDF reader is installed (throws
// PdfError when the document cannot be read), else the file as UTF-8 text.
std::string text_of(const fs::path& path) {
  // The module is used only when it reports no problem; otherwise a PDF is read like any other
  // file.
  if (is_pdf(path) && !ModuleLoader::instance().problem(Module::pdf)) {
    std::string text = ModuleLoader::instance().function(kPdfTextStart)(path, kTextCharacters);
    // The result is cut again with utf8_prefix, so the kTextCharacters limit holds whatever the
    // module returned.
    return utf8_prefix(text, kTextCharacters);
  }
  try {
    return text_file_start(path, kTextCharacters);
  } catch (const std::exception&) {
    return {};  // a file that cannot be read is sent without text
  }
}

struct Scored {
  fs::path path;
  double score;
};

// Asks the service for a score per candidate, in order; keeps those at or above the threshold,
// printing each, and sorts them highest first (equal scores keep their order).
template <typename MessageFor>
std::vector<Scored> score_files(const std::vector<fs::path>& candidates, double threshold,
                                MessageFor message_for) {
  const std::optional<std::string> key = get_api_key();
  // One client serves every request of the run.
  ai::MessagesClient client(key.value_or(""));
  std::vector<Scored> kept;
  for (const fs::path& candidate : candidates) {
    // A stop request ends the loop, and the scores gathered so far are still sorted and returned.
    if (stop_requested()) break;
    const std::string name = candidate.filename().string();
    try {
      ai::MessageRequest request;
      request.model = kActionModel;
      request.max_tokens = kScoreTokens;
      // message_for can throw, for instance on a PDF that cannot be read. That is caught below
      // like a service failure: the file is logged and skipped.
      request.user_message = message_for(candidate);
      std::optional<double> score = score_of(client.create_message(request));
      // A reply that is not a bare number is treated like a low score, so the file is dropped
      // without a message.
      if (!score || *score < threshold) continue;
      kept.push_back(Scored{candidate, *score});
      print_line(fmt::format("  ✓ {}: {:.2f}", strip_control_chars(name), *score));
    } catch (const std::exception& e) {
      logger().error("Error checking {}: {}", name, e.what());
    }
  }
  // For example, scores 0.8, 0.9, 0.8 in that order come back as 0.9, then the two 0.8 files in
  // their original order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  return kept;
}

Json scored_records(const std::vector<Scored>& scored, std::string_view score_key) {
  Json records = Json::array();
  for (const Scored& item : scored) {
    Json record = Json::object();
    record["file"] = item.path.string();
    record[std::string(score_key)] = item.score;
    records.push_back(std::move(record));
  }
  return records;
}

// A negative max_results gives 0; otherwise the result is the smaller of the limit and what was
// found. For example, max_results 10 with 4 found gives 4.
std::size_t result_count(std::int64_t max_results, std::size_t available) {
  return std::min<std::size_t>(available,
                               static_cast<std::size_t>(std::max<std::int64_t>(max_results, 0)));
}

}  // namespace

ActionResult actions::find_similar_files(const ActionSettings& settings, ActionContext&,
                                         StateManager&) {
  if (auto missing = missing_ai_client("for semantic similarity")) {
    return ActionResult::failure(*missing);
  }
  const std::string reference_text = settings.get_string("reference_file");
  const std::string folder_text = settings.get_string("search_folder");
  const double threshold = settings.get_number("similarity_threshold", 0.7);
  const std::int64_t max_results = settings.get_int("max_results", 10);
  const std::string output_file = settings.get_string("output_file");
  if (reference_text.empty() || folder_text.empty()) {
    return ActionResult::failure("reference_file and search_folder are required");
  }
  const fs::path reference = resolve_path(reference_text);
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(reference, ec)) {
    return ActionResult::failure(
        fmt::format("Reference file does not exist: {}", reference.string()));
  }
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure(fmt::format("Search folder does not exist: {}", folder.string()));
  }

  print_line();
  print_line("  🔍 Similarity Finder");
  print_line(fmt::format("  Reference: {}", strip_control_chars(reference.filename().string())));
  print_line();
  if (!get_api_key()) return ActionResult::failure("Anthropic API key not configured");

  // The reference is read once; a PDF that cannot be read ends the action.
  const std::string reference_start = utf8_prefix(text_of(reference), kSentCharacters);
  // Candidates come in the order regular_files_of_tree yields them and stop at kMaxCandidates.
  std::vector<fs::path> candidates;
  for (TreeFile& file : regular_files_of_tree(folder)) {
    if (candidates.size() == kMaxCandidates) break;
    // When equivalent fails it sets ec and returns false, so the file stays a candidate; the
    // reference itself is skipped.
    if (fs::equivalent(file.path, reference, ec)) continue;
    candidates.push_back(std::move(file.path));
  }

  // Each candidate is read only when its prompt is built, and both texts are cut to
  // kSentCharacters.
  std::vector<Scored> similar = score_files(candidates, threshold, [&](const fs::path& file) {
    return fmt::format(
        "On a scale of 0.0 to 1.0, how similar are these two documents in content and "
        "meaning?\nReturn only a number.\n\nDocument 1:\n{}\n\nDocument 2:\n{}\n",
        reference_start, utf8_prefix(text_of(file), kSentCharacters));
  });
  // The list is already sorted highest first, so only the lowest scores are cut; twelve kept files
  // with max_results 10 lose the last two.
  similar.resize(result_count(max_results, similar.size()));

  Json records = scored_records(similar, "similarity");
  std::optional<fs::path> written;
  if (!output_file.empty()) {
    // written holds the path write_json_report returns, which is the path the data reports.
    written = write_json_report(output_file, records);
    print_line();
    print_line(fmt::format("  💾 Saved results to {}", strip_control_chars(written->string())));
  }
  Json data = Json::object();
  data["similar_files_count"] = similar.size();
  data["similar_files"] = std::move(records);
  data["output_file"] = written ? Json(written->string()) : Json(nullptr);
  return ActionResult::ok(fmt::format("Found {} similar file(s)", similar.size()), data);
}

ActionResult actions::find_related(const ActionSettings& settings, ActionContext&, StateManager&) {
  if (auto missing = missing_ai_client("to score related files")) {
    return ActionResult::failure(*missing);
  }
  const std::string query = settings.get_string("query");
  const std::string folder_text = settings.get_string("search_folder");
  const std::int64_t max_results = settings.get_int("max_results", 10);
  const std::string output_file = settings.get_string("output_file");
  if (query.empty() || folder_text.empty()) {
    return ActionResult::failure("query and search_folder are required");
  }
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));
  }
  if (!get_api_key()) return ActionResult::failure("Anthropic API key not configured");

  print_line();
  print_line("  🔍 Related Files Finder");
  print_line(fmt::format("  Query: '{}'", strip_control_chars(query)));
  print_line();

  // Unlike find_similar_files, every file of the tree is a candidate, with no file left out.
  std::vector<fs::path> candidates;
  for (TreeFile& file : regular_files_of_tree(folder)) {
    if (candidates.size() == kMaxCandidates) break;
    candidates.push_back(std::move(file.path));
  }
  // Relevance uses the fixed kRelatedThreshold rather than a setting, and file contents are never
  // read.
  std::vector<Scored> related =
      score_files(candidates, kRelatedThreshold, [&](const fs::path& file) {
        return fmt::format(
            "Is this file related to the query: \"{}\"?\nRate relevance on scale 0.0-1.0. "
            "Return only a number.\n\nFile: Filename: {}, Path: {}\n",
            query, file.filename().string(), file.lexically_relative(folder).string());
      });
  related.resize(result_count(max_results, related.size()));

  Json records = scored_records(related, "relevance");
  // The report is written, but its path is not part of the returned data.
  if (!output_file.empty()) write_json_report(output_file, records);
  Json data = Json::object();
  data["query"] = query;
  data["related_count"] = related.size();
  data["files"] = std::move(records);
  return ActionResult::ok(fmt::format("Found {} related file(s)", related.size()), data);
}

}  // namespace pavix
