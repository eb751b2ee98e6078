/*
 * Recognises the text of images and PDFs with an OCR engine. batch_ocr writes one text file per
 * input, while extract_text_from_images gathers the texts and can write them into one report. Both
 * run recognise_in_order, which gives each parallel worker its own OcrWorker and passes every
 * outcome back in file order. PDF pages are rendered through a function loaded from the pdf module
 * the first time it is needed. A stop request skips the files not yet started, and the result is
 * then marked interrupted and unsuccessful.
 */
#include "actions/documents/ocr_actions.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "actions/common/file_selection.hpp"
#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/report_file.hpp"
#include "engine/modules.hpp"
#include "engine/stop_flag.hpp"
#include "formats/ocr_engine.hpp"
#include "formats/pdf_render.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/json.hpp"
#include "util/ordered_parallel.hpp"
#include "util/parallel.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The resolution PDF pages are rendered at for recognition: what scanners use for text.
constexpr int kPdfRenderDpi = 300;

// The ending is compared in lowercase, so "SCAN.PDF" counts as a PDF.
bool is_pdf(const fs::path& path) {
  return ascii_lower(path.filename().string()).ends_with(".pdf");
}

// The recognised text of one file, or why it has none.
struct OcrOutcome {
  // When false, error holds the reason, unless the file was skipped.
  bool ok = false;
  bool skipped = false;  // not started: the run was asked to stop
  std::string text;
  std::string error;
};

// A worker's recognition: its own engine, made once on its own thread and reused for every
// file it takes; PDF pages come rendered from the pdf module.
class OcrWorker {
 public:
  explicit OcrWorker(const std::string& language) : engine_(language) {}

  // Errors are caught into the outcome instead of thrown, so one unreadable file does not end the
  // run.
  OcrOutcome operator()(const fs::path& path, bool pdf_pages) {
    OcrOutcome outcome;
    try {
      // With pdf_pages false, as in extract_text_from_images, even a PDF goes straight to
      // recognise_file.
      outcome.text = pdf_pages && is_pdf(path) ? pdf_text(path) : engine_.recognise_file(path);
      outcome.ok = true;
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    return outcome;
  }

 private:
  std::string pdf_text(const fs::path& path) {
    // Looked up on this worker's first PDF and kept for the later ones.
    if (!render_) render_ = ModuleLoader::instance().function(kRenderPdfPagesGray);
    std::string text;
    render_(path, kPdfRenderDpi, [&](std::size_t page, const GrayPageView& image) {
      // Pages count from 1 in the text: "--- Page 1 ---".
      text += fmt::format("--- Page {} ---\n", page + 1);
      text += engine_.recognise(image);
      text += "\n\n";
    });
    return text;
  }

  OcrEngine engine_;
  decltype(kRenderPdfPagesGray)::Pointer render_ = nullptr;
};

// Appended to both actions' messages when recognise_in_order returned false.
constexpr const char* kInterrupted = ", stopped: the run was interrupted";

// Recognises the files on every processor (one engine each) and hands each outcome to
// `consume` in the files' order. Returns false when the run was asked to stop before every
// file was started (those are left out).
bool recognise_in_order(const std::vector<fs::path>& files, const std::string& language,
                        bool pdf_pages,
                        const std::function<void(std::size_t, OcrOutcome&)>& consume) {
  // The run's own stop request, which the workers' threads do not inherit: files not yet
  // started when it comes are skipped, each one's outcome saying so.
  const std::shared_ptr<RunStop> run_stop = current_run_stop();
  // Counted only in the consumer callback, where skipped outcomes arrive.
  std::size_t skipped = 0;
  parallel_in_order<OcrOutcome>(
      files.size(),
      [&]() -> std::function<OcrOutcome(std::size_t)> {
        // One worker per call of this factory; the shared pointer captured by the task keeps it
        // alive as long as the task exists.
        auto worker = std::make_shared<OcrWorker>(language);
        return [&, worker](std::size_t index) {
          // Both the stop flag seen by this thread and the run's own stop request are checked,
          // since the workers' threads do not inherit the latter.
          if (stop_requested() || (run_stop && run_stop->requested())) {
            OcrOutcome skipped_file;
            skipped_file.skipped = true;
            return skipped_file;
          }
          return (*worker)(files[index], pdf_pages);
        };
      },
      [&](std::size_t index, OcrOutcome& outcome) {
        // Skipped files never reach consume, so they leave no record and no error.
        if (outcome.skipped) {
          ++skipped;
          return;
        }
        consume(index, outcome);
      });
  if (skipped > 0) {
    logger().warning("Stopped before {} of {} files: the run was interrupted", skipped,
                     files.size());
  }
  // Stopping after 3 of 10 files logs "Stopped before 7 of 10 files" and returns false.
  return skipped == 0;
}

std::optional<ActionResult> language_failure(const std::string& language) {
  // An empty problem string means the language can be used.
  if (std::string problem = ocr_language_problem(language); !problem.empty()) {
    return ActionResult::failure("Text recognition is not available: " + problem);
  }
  return std::nullopt;
}

// The files batch_ocr reads, or the failure that ends it.
std::variant<std::vector<fs::path>, ActionResult> batch_files(const ActionSettings& settings,
                                                              fs::path& input_folder) {
  // Files handed on by the previous action take precedence; input_folder is then left empty, which
  // batch_ocr checks when choosing the output folder.
  if (PreviousFiles previous = previous_data_files(settings); previous.used) {
    if (previous.files.empty()) {
      return ActionResult::failure("No valid files found in previous action data");
    }
    return std::move(previous.files);
  }
  const std::string folder_text = settings.get_string("input_folder");
  if (folder_text.empty()) return ActionResult::failure("input_folder is required");
  input_folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::is_directory(input_folder, ec)) {
    return ActionResult::failure("Folder does not exist: " + input_folder.string());
  }
  if (auto problem = own_folder_problem(input_folder)) return ActionResult::failure(*problem);
  const std::string pattern =
      settings.get_string("file_pattern", "*.pdf,*.png,*.jpg,*.jpeg,*.tiff");
  // The default pattern takes PDFs and the common image types; unique_regular_files filters the
  // glob's matches.
  std::vector<fs::path> files = unique_regular_files(glob_with_patterns(input_folder, pattern));
  if (files.empty()) return ActionResult::failure("No files found matching pattern: " + pattern);
  return files;
}

}  // namespace

// Checks the language and format, gathers the files, makes the output folder, then writes
// <stem>.txt for each recognised file as outcomes arrive in order.
ActionResult actions::batch_ocr(const ActionSettings& settings, ActionContext&,
                                StateManager& state) {
  const std::string language = settings.get_string("language", "eng");
  if (auto failure = language_failure(language)) return std::move(*failure);
  // Both formats write text files; any other would write nothing, so it is refused up front.
  const std::string format = settings.get_string("output_format", "txt");
  // Compared in lowercase, so "PDF" is accepted, but it still writes a .txt file.
  if (const std::string lowered = ascii_lower(format); lowered != "txt" && lowered != "pdf") {
    return ActionResult::failure(fmt::format(
        "Unsupported output_format: {} (txt and pdf both write one text file per document)",
        format));
  }

  fs::path input_folder;
  auto gathered = batch_files(settings, input_folder);
  if (auto* failure = std::get_if<ActionResult>(&gathered)) return std::move(*failure);
  const std::vector<fs::path> files = std::move(std::get<std::vector<fs::path>>(gathered));

  const std::string output_text = settings.get_string("output_folder");
  // The default output folder lies inside input_folder, which is empty when the files came from
  // the previous action.
  if (output_text.empty() && input_folder.empty()) {
    return ActionResult::failure(
        "output_folder is required when the files come from the previous action");
  }
  const fs::path output_folder =
      output_text.empty() ? input_folder / "ocr_output" : resolve_path(output_text);

  print_line();
  print_line("  🔍 Batch OCR Processor");
  print_line(fmt::format("  Processing {} file(s)...", files.size()));
  print_line();
  // A folder given is made with its parents; the default one only as the last level.
  if (output_text.empty()) {
    // Only the last level is made: its parent is the input folder, already checked to be a
    // directory.
    fs::create_directory(output_folder);
  } else {
    fs::create_directories(output_folder);
  }

  Json records = Json::array();
  Json errors = Json::array();
  bool complete = true;
  // Logs, prints and records "name: error"; the consumer returns its void result to end that
  // file's handling.
  auto fail = [&](const std::string& name, const std::string& error) {
    logger().error("Failed to OCR {}: {}", name, error);
    print_line(fmt::format("  ✗ {}", error));
    errors.push_back(name + ": " + error);
  };
  try {
    complete = recognise_in_order(
        files, language, /*pdf_pages=*/true, [&](std::size_t i, OcrOutcome& outcome) {
          const std::string name = files[i].filename().string();
          print_line(fmt::format("  → OCR: {}...", name));
          if (!outcome.ok) return fail(name, outcome.error);
          // Named by stem, so "a.pdf" and "a.png" both map to "a.txt".
          const fs::path output = output_folder / (files[i].stem().string() + ".txt");
          try {
            AtomicFileWriter writer(output_target(output));
            writer.write(outcome.text);
            commit_output(state, writer);
          } catch (const std::exception& e) {
            return fail(name, e.what());
          }
          // Counted in UTF-8 characters, not bytes.
          const std::size_t length = utf8_length(outcome.text);
          Json record = Json::object();
          record["filename"] = name;
          record["output_file"] = output.string();
          record["text_length"] = length;
          records.push_back(std::move(record));
          print_line(fmt::format("  ✓ Extracted {} characters", length));
        });
  } catch (const OcrError& e) {
    // An OcrError ends the whole action as a failure, and the records gathered so far are not
    // returned.
    return ActionResult::failure(std::string("Text recognition is not available: ") + e.what());
  }

  const std::size_t processed = records.size();
  std::string message = fmt::format("OCR'd {} file(s)", processed);
  if (!errors.empty()) message += fmt::format(" ({} errors)", errors.size());
  Json data = Json::object();
  data["processed_count"] = processed;
  data["files"] = std::move(records);
  data["errors"] = std::move(errors);
  data["output_folder"] = output_folder.string();
  if (!complete) {
    data["interrupted"] = true;
    // An interrupted run is never a success, however many files were written.
    return ActionResult(false, message + kInterrupted, data);
  }
  // Succeeds only when at least one file was written; a run where every file failed returns false
  // with the errors.
  return ActionResult(processed > 0, message, data);
}

// Recognises the images of one folder in order and returns their trimmed texts, and writes them
// into one report when output_file is set and the run was not interrupted.
ActionResult actions::extract_text_from_images(const ActionSettings& settings, ActionContext&,
                                               StateManager&) {
  const std::string language = settings.get_string("language", "eng");
  if (auto failure = language_failure(language)) return std::move(*failure);
  const std::string folder_text = settings.get_string("input_folder");
  if (folder_text.empty()) return ActionResult::failure("input_folder is required");
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return ActionResult::failure("Folder not found: " + folder.string());
  }
  if (auto problem = own_folder_problem(folder)) return ActionResult::failure(*problem);
  const std::string pattern = settings.get_string("file_pattern", "*.png,*.jpg,*.jpeg");
  const std::vector<fs::path> images = unique_regular_files(glob_with_patterns(folder, pattern));
  if (images.empty()) return ActionResult::failure("No images found in " + folder.string());

  Json texts = Json::array();
  bool complete = true;
  try {
    complete = recognise_in_order(
        images, language, /*pdf_pages=*/false, [&](std::size_t i, OcrOutcome& outcome) {
          const std::string name = images[i].filename().string();
          if (!outcome.ok) {
            logger().error("Error processing {}: {}", images[i].string(), outcome.error);
            return;
          }
          Json record = Json::object();
          record["file"] = name;
          // Blanks are trimmed from both ends of the recognised text.
          record["text"] = std::string(trim_blanks(outcome.text));
          texts.push_back(std::move(record));
          logger().info("Extracted text from {}", name);
        });
  } catch (const OcrError& e) {
    return ActionResult::failure(std::string("Text recognition is not available: ") + e.what());
  }

  const std::size_t count = texts.size();
  Json data = Json::object();
  if (!complete) {
    // Part of the images would make a misleading gathered file: nothing is written.
    data["texts"] = std::move(texts);
    data["interrupted"] = true;
    return ActionResult(false, fmt::format("Extracted text from {} images{}", count, kInterrupted),
                        data);
  }
  const std::string output_setting = settings.get_string("output_file");
  if (output_setting.empty()) {
    data["texts"] = std::move(texts);
    return ActionResult::ok(fmt::format("Extracted text from {} images", count), data);
  }
  std::string gathered;
  for (const Json& record : texts) {
    // Each section is "=== name ===", then the text, then a blank line.
    gathered += fmt::format("=== {} ===\n{}\n\n", record["file"].get<std::string>(),
                            record["text"].get<std::string>());
  }
  const fs::path output = resolve_path(output_setting);
  if (output.has_parent_path()) fs::create_directories(output.parent_path());
  write_text_report(output_setting, gathered);
  data["texts"] = std::move(texts);
  // The result holds the resolved path of the report.
  data["output_file"] = output.string();
  return ActionResult::ok(
      fmt::format("Extracted text from {} images to {}", count, output.string()), data);
}

}  // namespace pavix
