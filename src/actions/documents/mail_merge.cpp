// mail_merge_local: a text template merged with every row of a CSV file.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "actions/documents/document_generation.hpp"
#include "actions/documents/document_rows.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;

// Needs the template job and a plain extension; writes merged_1.<ext>, merged_2.<ext>, … from the
// rows in order, each through a temporary file committed over its name.
ActionResult actions::mail_merge_local(const ActionSettings& settings, ActionContext&,
                                       StateManager&) {
  const std::string extension = settings.get_string("output_format", "txt");
  TemplateJob job = start_template_job(settings, "template_file");
  if (job.failure) return std::move(*job.failure);
  // The extension becomes part of every file name: nothing in it may lead elsewhere.
  if (extension.empty() || !std::all_of(extension.begin(), extension.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      })) {
    return ActionResult::failure(fmt::format(
        "output_format must be a plain extension of letters and digits, not: {}", extension));
  }

  print_line();
  print_line("  ✉️  Mail Merge");
  print_line();
  const std::string merge_template = read_utf8_file(job.template_path);
  const std::vector<Json> rows = read_csv_rows(job.data_path);

  Json created = make_row_documents(
      rows.size(),
      [&](std::size_t i) {
        const fs::path path = job.output / fmt::format("merged_{}.{}", i + 1, extension);
        AtomicFileWriter writer(path);
        // Unlike the personalised PDFs, the placeholders here are filled with double_braces set.
        writer.write(replace_placeholders(merge_template, rows[i], /*double_braces=*/true));
        writer.commit();
        return path;
      },
      "Failed to merge document");
  const std::size_t count = created.size();
  return ActionResult::ok(
      fmt::format("Created {} merged document(s)", count),
      documents_data("merged_count", "documents", std::move(created), job.output));
}

}  // namespace pavix
