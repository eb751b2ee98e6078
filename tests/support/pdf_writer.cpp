/*
 * Builds a whole PDF as one string. Every object number is fixed first; the object bodies are then
 * filled into a vector indexed by number and written out in order, recording each object's byte
 * offset for the cross-reference table. Each text run becomes a BT/Tf/Td/Tj/ET sequence after the
 * page's graphics, with its text mapped to WinAnsi bytes by win_ansi and escaped by pdf_string.
 * write_pdf and text_page build on make_pdf.
 */
#include "support/pdf_writer.hpp"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <stdexcept>

#include "util/utf8.hpp"

namespace pavix::testing {
namespace {

// WinAnsiEncoding byte for a code point, '?' when it has none.
char win_ansi(char32_t c) {
  // Printable ASCII and 0xA0–0xFF keep their value as the byte. The switch covers a few code
  // points WinAnsi places in 0x80–0x97; control characters and everything else fall to '?'.
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c >= 0xA0 && c <= 0xFF) return static_cast<char>(c);
  switch (c) {
    case U'€':
      return '\x80';
    case U'‘':
      return '\x91';
    case U'’':
      return '\x92';
    case U'“':
      return '\x93';
    case U'”':
      return '\x94';
    case U'•':
      return '\x95';
    case U'–':
      return '\x96';
    case U'—':
      return '\x97';
    default:
      return '?';
  }
}

std::string pdf_string(const std::string& utf8) {
  std::string out = "(";
  for (char32_t c : decode_utf8(utf8)) {
    char b = win_ansi(c);
    if (b == '(' || b == ')' || b == '\\') out += '\\';
    out += b;
  }
  out += ')';
  return out;
}

}  // namespace

std::string make_pdf(const std::vector<PdfPage>& pages) {
  // Object numbers: 1 catalog, 2 page tree, then one font object per font used, then for each
  // page its page object and its content stream.
  std::map<std::string, int> font_ids;
  for (const auto& page : pages) {
    for (const auto& run : page.runs) font_ids.emplace(run.font, 0);
  }
  int next = 3;
  for (auto& [name, id] : font_ids) id = next++;
  // Each page: its page object, its content stream, then its XObjects.
  std::vector<int> page_ids;
  // Each page reserves 2 plus its XObject count: the page object, its content stream at id+1, then
  // its XObjects from id+2. With fonts at 3 and 4, a page with one XObject takes 5–7.
  for (const auto& page : pages) {
    page_ids.push_back(next);
    next += 2 + static_cast<int>(page.xobjects.size());
  }

  // Slot 0 stays empty; its xref entry is written as the free "65535 f" head.
  std::vector<std::string> objects(static_cast<std::size_t>(next));
  std::string kids;
  for (int id : page_ids) kids += fmt::format("{} 0 R ", id);
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  std::string font_resources;
  for (const auto& [name, id] : font_ids) {
    objects[static_cast<std::size_t>(id)] = fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>", name);
    // Every page's /Font resources list every font in the document. Each font is named /F plus its
    // object number, which is what the Tf operators below use.
    font_resources += fmt::format("/F{} {} 0 R ", id, id);
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& page = pages[i];
    const auto page_id = static_cast<std::size_t>(page_ids[i]);
    std::string content = page.graphics;
    // The newline keeps the first BT from joining the last graphics operator.
    if (!content.empty() && content.back() != '\n') content += '\n';
    for (const auto& run : page.runs) {
      content += fmt::format("BT /F{} {} Tf {} {} Td {} Tj ET\n", font_ids.at(run.font), run.size,
                             run.x, run.y, pdf_string(run.text));
    }
    std::string xobject_resources;
    for (std::size_t k = 0; k < page.xobjects.size(); ++k) {
      const PdfXObject& xobject = page.xobjects[k];
      const std::size_t id = page_id + 2 + k;
      xobject_resources += fmt::format("/{} {} 0 R ", xobject.name, id);
      // /Length counts only `data`; the newline before endstream lies outside it.
      objects[id] = fmt::format("<< /Type /XObject {} /Length {} >>\nstream\n{}\nendstream",
                                xobject.dictionary, xobject.data.size(), xobject.data);
    }
    objects[page_id] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << {}>> "
        "/XObject << {}>> >> /Contents {} 0 R >>",
        page.width, page.height, font_resources, xobject_resources, page_id + 1);
    // Non-empty content always ends in '\n', so endstream starts its own line, and /Length
    // includes that newline.
    objects[page_id + 1] =
        fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content);
  }

  // The second header line carries bytes above 127, the usual mark that the file holds binary
  // data.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets(objects.size(), 0);
  for (std::size_t id = 1; id < objects.size(); ++id) {
    // Each offset is the byte position of "N 0 obj" from the file start. It is written as a
    // 10-digit entry, which keeps every xref line at 20 bytes.
    offsets[id] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", id, objects[id]);
  }
  std::size_t xref = out.size();
  // The table covers objects 0 to objects.size()-1, matching the /Size in the trailer.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size());
  for (std::size_t id = 1; id < objects.size(); ++id) {
    out += fmt::format("{:010d} 00000 n \n", offsets[id]);
  }
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size(),
                     xref);
  return out;
}

void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages) {
  // A bare file name has no parent to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << make_pdf(pages);
  // The stream state is checked after writing, so a failed open or a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

PdfPage text_page(const std::vector<std::string>& lines, const std::string& font, double size,
                  double width, double height) {
  PdfPage page;
  page.width = width;
  page.height = height;
  // The first baseline sits 2 sizes plus 20 points below the top: 802 on A4 at size 10. Each later
  // line is 14 points lower. Lines are not wrapped or moved to a new page.
  double y = height - 2 * size - 20;
  for (const auto& line : lines) {
    page.runs.push_back({20, y, line, font, size});
    y -= size * 1.4;
  }
  return page;
}

}  // namespace pavix::testing
