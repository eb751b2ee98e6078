#include "formats/pdf_text.hpp"

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "formats/poppler_document.hpp"
#include "storage/logger.hpp"
#include "util/file_io.hpp"
#include "util/ordered_parallel.hpp"
#include "util/parallel.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace {

// The text of the first `max_pages` pages (all when negative) in the given layout, the pages
// joined with `separator`, or each followed by it (`after_each`).
std::string read_text(const std::filesystem::path& path, std::vector<std::string>& diagnostics,
                      int max_pages, poppler::page::text_layout_enum layout,
                      std::string_view separator, bool after_each = false) {
  std::string bytes;
  std::unique_ptr<poppler::document> document = load_poppler_document(path, bytes, diagnostics);
  std::string text;
  const int pages = max_pages < 0 ? document->pages() : std::min(document->pages(), max_pages);
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) throw PdfError(fmt::format("cannot read page {}", i + 1));
    poppler::byte_array utf8 = page->text(poppler::rectf(), layout).to_utf8();
    // Poppler ends every page with a form feed.
    std::size_t size = utf8.size();
    if (size > 0 && utf8[size - 1] == '\f') --size;
    // A page followed by its own line break needs none of the layout's at its end.
    while (after_each && size > 0 && (utf8[size - 1] == '\n' || utf8[size - 1] == '\r')) --size;
    if (i > 0 && !after_each) text += separator;
    text.append(utf8.data(), size);
    if (after_each) text += separator;
  }
  return text;
}

// Runs a read with poppler's diagnostics collected, then handed to `diagnostics` or the log.
template <typename Read>
std::string with_diagnostics(std::vector<std::string>* diagnostics, Read read) {
  route_poppler_messages();
  std::vector<std::string> collected;
  auto hand_over = [&] {
    if (diagnostics) {
      diagnostics->insert(diagnostics->end(), collected.begin(), collected.end());
    } else {
      for (const auto& line : collected) logger().debug("PDF reader: {}", line);
    }
  };
  std::string text;
  try {
    PopplerDiagnosticsScope scope(&collected);
    text = read(collected);
  } catch (...) {
    hand_over();
    throw;
  }
  hand_over();
  return text;
}

PdfTextOutcome read_outcome(const std::filesystem::path& path) {
  PdfTextOutcome outcome;
  try {
    outcome.text = pdf_document_text(path, &outcome.diagnostics);
    outcome.ok = true;
  } catch (const NotAPdfFileError& e) {
    outcome.error = e.what();
    outcome.not_a_file = true;
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

}  // namespace

std::string pdf_document_text(const std::filesystem::path& path,
                              std::vector<std::string>* diagnostics) {
  // Pages are laid out as they stand (a label and its amount on one line), joined with nothing.
  return with_diagnostics(diagnostics, [&](std::vector<std::string>& collected) {
    return read_text(path, collected, -1, poppler::page::physical_layout, "");
  });
}

std::string pdf_text_by_pages(const std::filesystem::path& path, int max_pages) {
  return with_diagnostics(nullptr, [&](std::vector<std::string>& collected) {
    return read_text(path, collected, max_pages, poppler::page::non_raw_non_physical_layout, "\n",
                     /*after_each=*/true);
  });
}

std::string pdf_first_pages_text(const std::filesystem::path& path, int max_pages) {
  return with_diagnostics(nullptr, [&](std::vector<std::string>& collected) {
    return read_text(path, collected, max_pages, poppler::page::non_raw_non_physical_layout, " ");
  });
}

void pdf_texts_in_order(const std::vector<std::filesystem::path>& paths,
                        const std::function<void(std::size_t, PdfTextOutcome&)>& consume,
                        unsigned workers) {
  if (workers == 0) workers = std::min(available_processors(), 4u);
  parallel_in_order<PdfTextOutcome>(
      paths.size(), [&] { return [&](std::size_t index) { return read_outcome(paths[index]); }; },
      consume, workers);
}

std::string pdf_text_start(const std::filesystem::path& path, std::size_t min_characters) {
  route_poppler_messages();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw PdfError(fmt::format("{} is not a readable regular file", path.string()));
  }
  std::vector<std::string> diagnostics;
  PopplerDiagnosticsScope scope(&diagnostics);
  // Poppler reads from the file as it needs, rather than the whole file at once.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) {
    if (diagnostics.empty()) throw PdfError("not a PDF document, or damaged beyond repair");
    throw PdfError("cannot open the PDF: " + diagnostics.back());
  }
  if (document->is_locked()) throw PdfError("the PDF is password-protected");

  std::string text;
  std::size_t characters = 0;
  const int pages = document->pages();
  for (int i = 0; i < pages && characters < min_characters; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) throw PdfError(fmt::format("cannot read page {}", i + 1));
    poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    // The line breaks and form feed that end a page's layout are not part of its words.
    std::size_t size = utf8.size();
    while (size > 0 &&
           (utf8[size - 1] == '\f' || utf8[size - 1] == '\n' || utf8[size - 1] == '\r')) {
      --size;
    }
    std::string_view piece(utf8.data(), size);
    if (i > 0) {
      text += ' ';
      ++characters;
    }
    text.append(piece);
    characters += utf8_length(piece);
  }
  return text;
}

}  // namespace pavix
