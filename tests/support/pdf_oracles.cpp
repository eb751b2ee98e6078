/*
 * Runs the poppler-utils and qpdf programs at fixed /usr/bin paths and turns their text output
 * into plain structs. run_tool is the shared step: a nonzero exit becomes an exception, so the
 * parsers only ever see successful output. qpdf_problems calls run_process directly instead,
 * because for qpdf --check a nonzero exit is the answer rather than a failure. pdf_words scans the
 * -bbox-layout output tag by tag with string searches, not an XML parser, and numbers pages by
 * counting page tags.
 */
#include "support/pdf_oracles.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "util/process_runner.hpp"

namespace pavix::testing {
namespace fs = std::filesystem;
namespace {

// Returns stdout on exit code 0; otherwise throws with argv[0], the exit code and the tool's
// stderr in the message. It reads argv[0], so argv must not be empty.
std::string run_tool(const std::vector<std::string>& argv) {
  ProcessResult result = run_process(argv);
  if (result.exit_code != 0) {
    throw std::runtime_error(argv[0] + " failed (" + std::to_string(result.exit_code) +
                             "): " + result.err);
  }
  return result.out;
}

// The value of attribute `name` in the tag text.
double attribute_value(const std::string& tag, const std::string& name) {
  // The leading space stops a name from matching the tail of a longer attribute name. The offset
  // skips the space, the name, '=' and the quote. For example, in ` xMin="12.5"` it lands on '1',
  // and stod stops at the closing quote, giving 12.5.
  std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + tag);
  return std::stod(tag.substr(at + name.size() + 3));
}

// Each pass replaces one entity throughout the text. "&amp;" goes last, so "&amp;lt;" ends as
// "&lt;" rather than "<".
std::string decode_entities(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    std::string out;
    std::size_t from = 0;
    // Scanning resumes after the matched entity in `text`, and replacements go into `out`, so
    // replaced text is never rescanned in the same pass.
    for (std::size_t at; (at = text.find(entity, from)) != std::string::npos;
         from = at + std::strlen(entity)) {
      out += text.substr(from, at - from);
      out += plain;
    }
    out += text.substr(from);
    text = std::move(out);
  }
  return text;
}

}  // namespace

// Page 0 leaves out -f/-l, so every page is read. The final "-" sends the text to stdout, which
// run_tool returns.
std::string pdf_page_text(const fs::path& pdf, int page) {
  std::vector<std::string> argv = {"/usr/bin/pdftotext", "-q"};
  if (page > 0) {
    argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  }
  argv.insert(argv.end(), {pdf.string(), "-"});
  return run_tool(argv);
}

std::vector<PdfWord> pdf_words(const fs::path& pdf) {
  const std::string xml = run_tool({"/usr/bin/pdftotext", "-q", "-bbox-layout", pdf.string(), "-"});
  std::vector<PdfWord> words;
  int page = 0;
  std::size_t at = 0;
  // Each step treats the text from '<' to the next '>' as one tag.
  while ((at = xml.find('<', at)) != std::string::npos) {
    std::size_t end = xml.find('>', at);
    const std::string tag = xml.substr(at, end - at + 1);
    // Page tags come before their words, so words are numbered from 1; a word before any page tag
    // would get 0.
    if (tag.rfind("<page ", 0) == 0) {
      ++page;
    } else if (tag.rfind("<word ", 0) == 0) {
      // The word's text is the span between its tag's '>' and the next "</word>". It is decoded
      // because pdftotext escapes XML characters.
      std::size_t close = xml.find("</word>", end);
      PdfWord word;
      word.page = page;
      word.x_min = attribute_value(tag, "xMin");
      word.y_min = attribute_value(tag, "yMin");
      word.x_max = attribute_value(tag, "xMax");
      word.y_max = attribute_value(tag, "yMax");
      word.text = decode_entities(xml.substr(end + 1, close - end - 1));
      words.push_back(std::move(word));
    }
    // Stepping past the tag's '>' rather than past "</word>" means the closing tag is visited too;
    // it matches neither prefix and is skipped.
    at = end + 1;
  }
  return words;
}

PdfInfo pdf_info(const fs::path& pdf) {
  std::istringstream lines(run_tool({"/usr/bin/pdfinfo", pdf.string()}));
  PdfInfo info;
  for (std::string line; std::getline(lines, line);) {
    // Both checks run on every line. For "Page size: 595 x 842 pts", `size >>` reads 595 into
    // width, "x" into `by`, then 842 into height; the rest of the line is ignored.
    if (line.rfind("Pages:", 0) == 0) info.pages = std::stoi(line.substr(6));
    if (line.rfind("Page size:", 0) == 0) {
      std::istringstream size(line.substr(10));
      std::string by;
      size >> info.width >> by >> info.height;
    }
  }
  return info;
}

std::vector<PdfFont> pdf_fonts(const fs::path& pdf) {
  std::istringstream lines(run_tool({"/usr/bin/pdffonts", pdf.string()}));
  std::vector<PdfFont> fonts;
  std::string line;
  // pdffonts prints two lines before its table, and both are discarded.
  std::getline(lines, line);  // the heading
  std::getline(lines, line);  // the rule under it
  while (std::getline(lines, line)) {
    // Columns: name, type (may hold a space), encoding, emb, sub, uni, object ID.
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    // Lines with fewer than seven whitespace-separated fields are skipped.
    if (parts.size() < 7) continue;
    PdfFont font;
    // Everything up to and including the first '+' is dropped, so "HPDFAA+DejaVuSans" becomes
    // "DejaVuSans".
    font.name =
        parts[0].substr(parts[0].find('+') == std::string::npos ? 0 : parts[0].find('+') + 1);
    // Fields are counted from the end because the type column may hold spaces. For "Helvetica Type
    // 1 WinAnsi no no no 5 0" (9 parts), the encoding is parts[3], embedded is read from parts[4],
    // and the type joins parts[1..2] into "Type 1".
    font.encoding = parts[parts.size() - 6];
    font.embedded = parts[parts.size() - 5] == "yes";
    for (std::size_t i = 1; i + 6 < parts.size(); ++i) font.type += (i > 1 ? " " : "") + parts[i];
    fonts.push_back(std::move(font));
  }
  return fonts;
}

std::string qpdf_problems(const fs::path& pdf) {
  ProcessResult result = run_process({"/usr/bin/qpdf", "--check", pdf.string()});
  // qpdf's stdout and stderr are returned together only on a nonzero exit; exit 0 gives an empty
  // string whatever qpdf printed.
  return result.exit_code == 0 ? std::string() : result.out + result.err;
}

void render_page(const fs::path& pdf, int page, int dpi, const std::string& format,
                 const fs::path& out) {
  // pdftoppm takes an output prefix, and with -singlefile it appends only ".png" or ".jpg". Any
  // format but "png" gives JPEG. An `out` such as "p1.jpeg" is written as "p1.jpg" and then
  // renamed.
  fs::create_directories(out.parent_path());
  const fs::path prefix = out.parent_path() / out.stem();
  std::vector<std::string> argv{"/usr/bin/pdftoppm",  "-f", std::to_string(page), "-l",
                                std::to_string(page), "-r", std::to_string(dpi),  "-singlefile"};
  if (format == "png") {
    argv.insert(argv.end(), {"-png", "-gray"});
  } else {
    argv.push_back("-jpeg");
  }
  argv.insert(argv.end(), {pdf.string(), prefix.string()});
  run_tool(argv);
  const fs::path written = prefix.string() + (format == "png" ? ".png" : ".jpg");
  if (written != out) fs::rename(written, out);
}

std::vector<fs::path> pdfimages_all(const fs::path& pdf, const fs::path& folder) {
  fs::create_directories(folder);
  // Every entry in the folder is listed, so the result holds only this document's images when the
  // folder starts empty. Sorting the paths puts img-000 before img-001, which is the order
  // pdfimages writes them.
  run_tool({"/usr/bin/pdfimages", "-all", pdf.string(), (folder / "img").string()});
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace pavix::testing
