#include "actions/documents/pdf_totals.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "actions/common/path_helpers.hpp"
#include "actions/documents/total_pattern.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/time_text.hpp"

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

// The PDFs directly in the folder, in listing order: names ending in ".pdf" exactly (a
// ".PDF" is not taken), hidden ones included, folders left out.
std::vector<fs::path> pdf_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::path& path : glob_with_patterns(folder, "*.pdf")) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) files.push_back(path);
  }
  return files;
}

}  // namespace

ActionResult actions::extract_pdf_totals(const ActionSettings& settings, ActionContext&,
                                         StateManager& state) {
  const std::string folder_text = settings.get_string("input_folder", "~/Receipts");
  const std::string pattern_text =
      settings.get_string("pattern", std::string(kDefaultTotalPattern));
  const std::string currency = settings.get_string("currency", "$");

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

  const std::vector<fs::path> pdfs = pdf_files_in(folder);
  if (pdfs.empty()) {
    return ActionResult::ok("No PDF files found to process", result_data(0, Json::array()));
  }
  std::vector<std::string> texts;
  texts.reserve(pdfs.size());
  for (const auto& path : pdfs) texts.push_back(path.string());
  std::vector<fs::path> fresh;
  for (const auto& path : state.get_unprocessed_files(texts)) fresh.emplace_back(path);
  if (fresh.empty()) {
    return ActionResult::ok("No new PDF files to process", result_data(0, Json::array()));
  }

  logger().info("Processing {} new PDF files", fresh.size());
  Json records = Json::array();
  pdf_texts_in_order(fresh, [&](std::size_t index, PdfTextOutcome& outcome) {
    const fs::path& path = fresh[index];
    const std::string name = path.filename().string();
    for (const auto& line : outcome.diagnostics) {
      logger().debug("PDF reader on {}: {}", name, line);
    }
    try {
      if (!outcome.ok) throw PdfError(outcome.error);
      std::optional<std::string> value = pattern->last_match_value(outcome.text);
      if (!value) {
        logger().warning("No total found in {}", name);
        Json metadata = Json::object();
        metadata["total"] = nullptr;
        state.mark_file_processed(path, metadata);
        return;
      }
      const double amount = amount_from_match(*value);
      Json record = Json::object();
      record["file"] = name;
      record["path"] = path.string();
      record["total"] = amount;
      record["currency"] = currency;
      record["extracted_at"] = iso_now();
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

  return ActionResult::ok(
      fmt::format("Processed {} PDF files, extracted {} totals", fresh.size(), records.size()),
      result_data(fresh.size(), records));
}

}  // namespace pavix
