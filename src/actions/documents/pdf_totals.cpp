#include "actions/documents/pdf_totals.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "actions/common/path_helpers.hpp"
#include "actions/documents/receipt_date.hpp"
#include "actions/documents/total_pattern.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "util/display_form.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

Json result_data(std::size_t processed, const Json& records) {
  Json data = Json::object();
  data["processed"] = processed;
  data["extracted"] = records.size();
  data["data"] = records;
  return data;
}

// Text with every byte that is not UTF-8 replaced by U+FFFD: a file name as people see it in
// records and messages (the record's path keeps the bytes, in the stored form of a path), and
// a document's text for matching.
std::string shown_text(const std::string& bytes) {
  return is_valid_utf8(bytes) ? bytes : encode_utf8(decode_utf8(bytes));
}

struct Listing {
  std::vector<fs::path> documents;
  // Names ending in ".pdf" that are FIFOs, devices or sockets (or links to one): never opened.
  std::vector<std::string> special;
};

// The PDFs directly in the folder, in listing order: names ending in ".pdf" exactly (a
// ".PDF" is not taken), hidden ones included, folders left out. A link is taken for what it
// points to; one that points nowhere is taken, and fails when it is read.
Listing pdf_files_in(const fs::path& folder) {
  Listing listing;
  for (const fs::path& path : glob_with_patterns(folder, "*.pdf")) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      listing.documents.push_back(path);
    } else if (!S_ISDIR(st.st_mode)) {
      logger().warning("Skipped {}: it is {}, not a regular file", path.string(),
                       file_kind_text(st.st_mode));
      listing.special.push_back(shown_text(path.filename().string()));
    }
  }
  return listing;
}

// " (skipped 1 file that is not a regular file: x.pdf)", or nothing.
std::string skipped_note(std::vector<std::string> names) {
  if (names.empty()) return "";
  std::sort(names.begin(), names.end());
  return fmt::format(" (skipped {} {} not a regular file: {})", names.size(),
                     names.size() == 1 ? "file that is" : "files that are", join(names, ", "));
}

}  // namespace

ActionResult actions::extract_pdf_totals(const ActionSettings& settings, ActionContext&,
                                         StateManager& state) {
  const std::string folder_text = settings.get_string("input_folder", "~/Receipts");
  const std::string pattern_text =
      settings.get_string("pattern", std::string(kDefaultTotalPattern));
  const std::string fallback_currency = settings.get_string("currency", "$");
  // The default pattern reads amounts as written (decimal commas, thousands separators); a
  // pattern of the user's keeps the plain reading: digits and points.
  const bool default_pattern = pattern_text == kDefaultTotalPattern;

  // A pattern that does not compile would fail every document; say so once instead.
  std::optional<TotalPattern> pattern;
  try {
    pattern.emplace(pattern_text);
  } catch (const PatternError& e) {
    return ActionResult::failure(fmt::format("Invalid pattern '{}': {}", pattern_text, e.what()));
  }

  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure("Input folder does not exist: " + folder.string());
  }

  const Listing listing = pdf_files_in(folder);
  const std::string skipped = skipped_note(listing.special);
  if (listing.documents.empty()) {
    return ActionResult::ok("No PDF files found to process" + skipped,
                            result_data(0, Json::array()));
  }
  std::vector<std::string> texts;
  texts.reserve(listing.documents.size());
  for (const auto& path : listing.documents) texts.push_back(path.string());
  std::vector<fs::path> fresh;
  for (const auto& path : state.get_unprocessed_files(texts)) fresh.emplace_back(path);
  if (fresh.empty()) {
    return ActionResult::ok("No new PDF files to process" + skipped, result_data(0, Json::array()));
  }

  logger().info("Processing {} new PDF files", fresh.size());
  Json records = Json::array();
  std::vector<std::string> special = listing.special;
  pdf_texts_in_order(fresh, [&](std::size_t index, PdfTextOutcome& outcome) {
    const fs::path& path = fresh[index];
    const std::string name = shown_text(path.filename().string());
    for (const auto& line : outcome.diagnostics) {
      logger().debug("PDF reader on {}: {}", name, line);
    }
    try {
      if (outcome.not_a_file) {
        // Turned into something else since it was listed: passed over like the others.
        logger().warning("Skipped {}: {}", path.string(), outcome.error);
        special.push_back(name);
        return;
      }
      if (!outcome.ok) throw PdfError(outcome.error);
      std::string_view text = outcome.text;
      std::string repaired;
      if (!is_valid_utf8(text)) text = repaired = shown_text(outcome.text);
      std::optional<TotalMatch> match = pattern->last_match(text);
      if (!match) {
        logger().warning("No total found in {}", name);
        Json metadata = Json::object();
        metadata["total"] = nullptr;
        state.mark_file_processed(path, metadata);
        return;
      }
      const double amount =
          default_pattern ? written_amount(match->value) : amount_from_match(match->value);
      const std::optional<std::string> found_currency =
          currency_next_to(text, match->begin, match->end);
      const std::string currency = found_currency.value_or(fallback_currency);
      const std::optional<std::string> date = receipt_date(text, found_currency.value_or(""));
      Json record = Json::object();
      record["file"] = name;
      record["path"] = path_to_stored_text(path);
      record["total"] = amount;
      record["currency"] = currency;
      record["extracted_at"] = iso_now();
      record["receipt_date"] = date ? Json(*date) : Json();
      records.push_back(std::move(record));
      Json metadata = Json::object();
      metadata["total"] = amount;
      metadata["currency"] = currency;
      state.mark_file_processed(path, metadata);
      logger().info("Extracted total {}{} from {}", currency, float_text(amount), name);
    } catch (const std::exception& e) {
      // Not marked processed: the next run tries this document again.
      logger().error("Error processing {}: {}", path.string(), e.what());
    }
  });

  const std::size_t examined = fresh.size() - (special.size() - listing.special.size());
  return ActionResult::ok(fmt::format("Processed {} PDF files, extracted {} totals{}", examined,
                                      records.size(), skipped_note(special)),
                          result_data(examined, records));
}

}  // namespace pavix
