// One-page PDFs drawn from data rows: certificates of completion in a fixed layout, and pages
// of a template's text lines.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/common/path_helpers.hpp"
#include "actions/documents/document_generation.hpp"
#include "actions/documents/document_rows.hpp"
#include "formats/pdf_layout.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Logs nothing unless the layout recorded characters no font could draw; those characters are
// joined into one UTF-8 string for the message.
void warn_missing_glyphs(const PdfLayout& layout, const fs::path& path) {
  if (layout.undrawable().empty()) return;
  logger().warning(
      "No installed font has {}: drawn as \uFFFD in {}",
      encode_utf8(std::u32string(layout.undrawable().begin(), layout.undrawable().end())),
      path.string());
}

// The glyph warning comes before writing, and commit is reached only when save did not throw.
void save_pdf(PdfLayout& layout, const fs::path& target) {
  warn_missing_glyphs(layout, target);
  // The writer renames over whatever holds the name: a link there is replaced, not followed.
  AtomicFileWriter writer(target);
  layout.save(writer);
  writer.commit();
}

// A missing column gives the fallback, but a column that is present gives its text even when
// empty; a row without "date" gets "", which leaves out the date line.
std::string column_or(const Json& row, const char* column, const char* fallback) {
  auto found = row.find(column);
  return found == row.end() ? std::string(fallback) : value_text(*found);
}

struct Certificate {
  std::string name, course, date;
};

// Each line is placed by its distance below the top: on the 612-point-high page, the title's
// baseline is 612 − 150 = 462.
void draw_certificate(const Certificate& c, const fs::path& target) {
  PdfLayoutOptions options;
  options.page = PageSize{792, 612};  // US Letter, landscape
  PdfLayout layout(options);
  // Half of 792, so each line is centred on x = 396.
  const double middle = options.page.width / 2;
  auto line = [&](const std::string& text, bool bold, double size, double below_top) {
    layout.line_at(text, TextLook{FontFamily::helvetica, bold, false, size, {}}, middle,
                   options.page.height - below_top, Align::center);
  };
  line("Certificate of Completion", true, 36, 150);
  line("This certifies that", false, 24, 250);
  line(c.name, true, 32, 320);
  line("has successfully completed", false, 20, 380);
  line(c.course, true, 24, 440);
  if (!c.date.empty()) line("Date: " + c.date, false, 16, 500);
  save_pdf(layout, target);
}

// Python's str.strip(): Unicode white space off both ends.
std::string strip_white_space(std::string_view text) {
  // Decoded to code points, so multi-byte white space such as U+3000 is recognised and trimmed as
  // one character.
  std::u32string chars = decode_utf8(text);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_unicode_white_space(chars[begin])) ++begin;
  while (end > begin && is_unicode_white_space(chars[end - 1])) --end;
  return encode_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

// Every tag removed: a "<", one or more characters other than "<", up to the nearest ">".
std::string without_tags(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '<') {
      // The scan starts two characters after "<", so a tag always has at least one character;
      // "a<b>c" becomes "ac", while "a<<b>" keeps its first "<" and gives "a<".
      std::size_t j = i + 2;
      while (j < line.size() && line[j] != '>' && line[j] != '<') ++j;
      if (i + 1 < line.size() && line[i + 1] != '<' && j < line.size() && line[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    out += line[i++];
  }
  return out;
}

// The lines a personalised page shows: of the first 30 lines, each without its tags and
// trimmed, the non-empty ones cut to 80 characters.
std::vector<std::string> page_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // At most 30 lines are read, empty ones counting toward the limit; start may equal the size, so
  // "x\n" yields "x" and then an empty line that is dropped.
  for (int n = 0; n < 30 && start <= text.size(); ++n) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = strip_white_space(without_tags(text.substr(start, end - start)));
    // Cut at 80 code points, not bytes.
    if (!line.empty()) lines.push_back(utf8_prefix(line, 80));
    start = end + 1;
  }
  return lines;
}

void draw_text_page(const std::vector<std::string>& lines, const fs::path& target) {
  PdfLayoutOptions options;
  options.page = kIsoA4;
  PdfLayout layout(options);
  const TextLook look{FontFamily::helvetica, false, false, 12, {}};
  // Lines step down 20 points from 750, so the most lines page_lines gives, 30, end at 750 − 29 ×
  // 20 = 170, still on the page.
  double baseline = 750;
  for (const std::string& line : lines) {
    layout.line_at(line, look, 50, baseline);
    baseline -= 20;
  }
  save_pdf(layout, target);
}

}  // namespace

// Reads the attendee rows, builds every certificate's texts first, then draws one PDF per row and
// reports the paths created.
ActionResult actions::generate_certificates(const ActionSettings& settings, ActionContext&,
                                            StateManager&) {
  const std::string attendees_text = settings.get_string("attendees_file");
  const std::string output_text = settings.get_string("output_folder");
  if (attendees_text.empty() || output_text.empty()) {
    return ActionResult::failure("attendees_file and output_folder are required");
  }
  const fs::path attendees = resolve_path(attendees_text);
  const fs::path output = resolve_path(output_text);
  // fs::exists without an error code throws when the status cannot be read, instead of returning
  // false.
  if (!fs::exists(attendees)) {
    return ActionResult::failure(
        fmt::format("Attendees file does not exist: {}", attendees.string()));
  }
  fs::create_directories(output);

  print_line();
  print_line("  🎓 Certificate Generator");
  print_line();
  const std::vector<Json> rows = read_csv_rows(attendees);

  // Filled before drawing, so both callbacks below read the same texts by row index.
  std::vector<Certificate> certificates(rows.size());
  std::vector<fs::path> paths(rows.size());
  RunOutputNames names(output);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    certificates[i] = {column_or(rows[i], "name", "Participant"),
                       column_or(rows[i], "course", "Course"), column_or(rows[i], "date", "")};
  }
  Json created = Json::array();
  for_each_row_in_order(
      rows.size(),
      [&](std::size_t i) {
        // The file name is built from the attendee's name with spaces turned to underscores, then
        // given to names.claim, and the PDF is drawn at the path it returns.
        std::string file = "certificate_" + certificates[i].name + ".pdf";
        for (char& c : file) {
          if (c == ' ') c = '_';
        }
        paths[i] = names.claim(file);
        draw_certificate(certificates[i], paths[i]);
      },
      [&](std::size_t i, const char* error) {
        if (error != nullptr) {
          logger().error("Failed to generate certificate for {}: {}", certificates[i].name, error);
          return;
        }
        created.push_back(paths[i].string());
        print_line(fmt::format("  ✓ Generated certificate for {}", certificates[i].name));
      });

  const std::size_t count = created.size();
  return ActionResult::ok(
      fmt::format("Generated {} certificate(s)", count),
      documents_data("generated_count", "certificates", std::move(created), output));
}

ActionResult actions::create_personalized_pdfs(const ActionSettings& settings, ActionContext&,
                                               StateManager&) {
  // The template and data paths and the output folder all come from start_template_job, whose
  // failure ends the action as it stands.
  TemplateJob job = start_template_job(settings, "template_html");
  if (job.failure) return std::move(*job.failure);

  print_line();
  print_line("  📄 Personalized PDF Generator");
  print_line();
  const std::string page_template = read_utf8_file(job.template_path);
  const std::vector<Json> rows = read_csv_rows(job.data_path);

  Json created = make_row_documents(
      rows.size(),
      [&](std::size_t i) {
        // Files are numbered by row position from 1: document_1.pdf, document_2.pdf, and so on.
        const fs::path path = job.output / fmt::format("document_{}.pdf", i + 1);
        draw_text_page(page_lines(replace_placeholders(page_template, rows[i])), path);
        return path;
      },
      "Failed to generate PDF");
  const std::size_t count = created.size();
  return ActionResult::ok(
      fmt::format("Generated {} personalized PDF(s)", count),
      documents_data("generated_count", "pdfs", std::move(created), job.output));
}

}  // namespace pavix
