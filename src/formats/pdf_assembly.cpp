#include "formats/pdf_assembly.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <qpdf/PDFVersion.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <vector>

#include "formats/qpdf_document.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/system_error.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Every object a page reaches (its contents, resources, fonts, images, annotations), with the
// data of every stream read once, so that a damaged document is found before its pages are
// taken. The page tree above the page (/Parent) is not followed.
void check_page_readable(QPDFObjectHandle page, std::set<QPDFObjGen>& seen) {
  std::vector<QPDFObjectHandle> pending{std::move(page)};
  Pl_Discard discard;
  while (!pending.empty()) {
    QPDFObjectHandle object = std::move(pending.back());
    pending.pop_back();
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
    if (object.isIndirect() && object.isNull()) {
      throw PdfError(fmt::format("object {} is missing", object.getObjGen().unparse(' ')));
    }
    if (object.isStream()) {
      if (!object.pipeStreamData(&discard, nullptr, 0, qpdf_dl_none, true, false)) {
        throw PdfError(
            fmt::format("the data of object {} cannot be read", object.getObjGen().unparse(' ')));
      }
      pending.push_back(object.getDict());
    } else if (object.isDictionary()) {
      for (auto& [key, value] : object.ditems()) {
        if (key != "/Parent") pending.push_back(value);
      }
    } else if (object.isArray()) {
      for (auto& item : object.aitems()) pending.push_back(item);
    }
  }
}

// The pages of a document, each checked. What qpdf had to repair while opening the file (a
// broken cross-reference table) is fine; anything it meets while walking the pages (a page or
// an object that is missing, a stream cut short) is damage.
std::vector<QPDFPageObjectHelper> readable_pages(QPDF& pdf, const fs::path& path) {
  log_qpdf_warnings(pdf, path);
  std::vector<QPDFPageObjectHelper> pages;
  try {
    pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::set<QPDFObjGen> seen;
    for (auto& page : pages) check_page_readable(page.getObjectHandle(), seen);
  } catch (const PdfError&) {
    log_qpdf_warnings(pdf, path);
    throw;
  } catch (const std::exception& e) {
    log_qpdf_warnings(pdf, path);
    throw PdfError(e.what());
  }
  std::vector<QPDFExc> damage = pdf.getWarnings();
  if (!damage.empty()) {
    for (const QPDFExc& warning : damage) {
      logger().debug("PDF reader on {}: {}", path.filename().string(), warning.what());
    }
    // The last word is the most precise ("object 25 0 not found ...").
    throw PdfError(fmt::format("the file is damaged: {}", damage.back().what()));
  }
  return pages;
}

// Writes `pdf` into the writer's temporary file, streams passed through as they are.
void write_document(QPDF& pdf, const PDFVersion& version, AtomicFileWriter& writer) {
  int fd = ::dup(writer.fd());
  if (fd < 0) throw_system_failure("write", writer.target(), errno);
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    int err = errno;
    ::close(fd);
    throw_system_failure("write", writer.target(), err);
  }
  try {
    QPDFWriter out(pdf, writer.target().c_str(), file, /*close_file=*/true);
    out.setCompressStreams(false);
    out.setDecodeLevel(qpdf_dl_none);
    out.setMinimumPDFVersion(version);
    out.write();
  } catch (const std::exception& e) {
    throw PdfError(e.what());
  }
}

void copy_pages(QPDF& into, const std::vector<QPDFPageObjectHelper>& pages, std::size_t first,
                std::size_t last) {
  QPDFPageDocumentHelper target(into);
  for (std::size_t i = first; i < last; ++i) target.addPage(pages[i], false);
}

}  // namespace

struct PdfMerger::Impl {
  QPDF out;
  // The documents pages were taken from: their objects are copied when the output is written.
  std::vector<std::shared_ptr<QPDF>> sources;
  std::size_t pages = 0;
  PDFVersion version{1, 3};
};

PdfMerger::PdfMerger() : impl_(std::make_unique<Impl>()) {
  impl_->out.setSuppressWarnings(true);
  impl_->out.emptyPDF();
}

PdfMerger::~PdfMerger() = default;

std::size_t PdfMerger::add(const fs::path& path) {
  std::shared_ptr<QPDF> source = open_qpdf_document(path);
  std::vector<QPDFPageObjectHelper> pages = readable_pages(*source, path);
  QPDFPageDocumentHelper target(impl_->out);
  std::size_t added = 0;
  try {
    for (auto& page : pages) {
      target.addPage(page, false);
      ++added;
    }
  } catch (const std::exception& e) {
    // Take back what was added: a document comes in whole or not at all.
    std::vector<QPDFPageObjectHelper> all = target.getAllPages();
    for (std::size_t i = 0; i < added; ++i) target.removePage(all[all.size() - 1 - i]);
    throw PdfError(e.what());
  }
  PDFVersion version = source->getVersionAsPDFVersion();
  if (impl_->version < version) impl_->version = version;
  impl_->sources.push_back(std::move(source));
  impl_->pages += added;
  return added;
}

std::size_t PdfMerger::page_count() const {
  return impl_->pages;
}

void PdfMerger::write(AtomicFileWriter& writer) {
  write_document(impl_->out, impl_->version, writer);
}

struct PdfPageSource::Impl {
  std::shared_ptr<QPDF> pdf;
  std::vector<QPDFPageObjectHelper> pages;
  PDFVersion version{1, 3};
};

PdfPageSource::PdfPageSource(const fs::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->pdf = open_qpdf_document(path);
  impl_->pages = readable_pages(*impl_->pdf, path);
  impl_->version = impl_->pdf->getVersionAsPDFVersion();
}

PdfPageSource::~PdfPageSource() = default;

std::size_t PdfPageSource::page_count() const {
  return impl_->pages.size();
}

void PdfPageSource::write_pages(std::size_t first, std::size_t last,
                                AtomicFileWriter& writer) const {
  QPDF part;
  part.setSuppressWarnings(true);
  part.emptyPDF();
  try {
    copy_pages(part, impl_->pages, first, std::min(last, impl_->pages.size()));
  } catch (const std::exception& e) {
    throw PdfError(e.what());
  }
  write_document(part, impl_->version, writer);
}

}  // namespace pavix
