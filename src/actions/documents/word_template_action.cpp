// fill_word_template: a Word template filled once per data row.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "actions/documents/document_generation.hpp"
#include "actions/documents/document_rows.hpp"
#include "formats/word_template.hpp"
#include "util/atomic_file.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;

// Fills one Word template once per data row. start_template_job reads the template and data paths
// from the settings, and the rows come from the data file as CSV or JSON depending on its suffix.
// The template is parsed once, before any row is touched. make_row_documents then calls the lambda
// once per row index. For each row, the lambda expands filename_template, passes the result
// through names.claim, renders the row and writes the text through an atomic writer.
ActionResult actions::fill_word_template(const ActionSettings& settings, ActionContext&,
                                         StateManager&) {
  const std::string filename_template =
      settings.get_string("filename_template", "document_{index}.docx");
  TemplateJob job = start_template_job(settings, "template_file");
  if (job.failure) return std::move(*job.failure);

  print_line();
  print_line("  📄 Word Template Filler");
  print_line(fmt::format("  Template: {}", job.template_path.filename().string()));
  print_line();
  // The suffix alone picks the reader, so a data file that is not named as CSV is read as JSON.
  const std::vector<Json> rows =
      has_csv_suffix(job.data_path) ? read_csv_rows(job.data_path) : read_json_rows(job.data_path);
  // A template that cannot be read would fail every row the same way: say so once.
  std::optional<WordTemplate> word_template;
  try {
    word_template.emplace(job.template_path);
  } catch (const Error& e) {
    return ActionResult::failure(fmt::format("Cannot use the template: {}", e.what()));
  }

  RunOutputNames names(job.output);
  Json created = make_row_documents(
      rows.size(),
      [&](std::size_t i) {
        const Json& row = row_record(rows[i], i + 1);
        // {index} first, then the columns, in one pass.
        Json name_values = Json::object();
        // {index} counts from 1, and a column named index cannot override it. Under the default
        // pattern, row 0 gives document_1.docx.
        name_values["index"] = i + 1;
        for (const auto& [key, value] : row.items()) {
          if (key != "index") name_values[key] = value;
        }
        const fs::path path = names.claim(replace_placeholders(filename_template, name_values));
        // The lambda renders every row from the same parsed template.
        const std::string document = word_template->render(row);
        AtomicFileWriter writer(path);
        writer.write(document);
        // The path is returned only after commit succeeds, and make_row_documents collects the
        // returned paths into created.
        writer.commit();
        return path;
      },
      "Failed to fill template");
  const std::size_t count = created.size();
  return ActionResult::ok(
      fmt::format("Created {} document(s) from template", count),
      documents_data("created_count", "documents", std::move(created), job.output));
}

}  // namespace pavix
