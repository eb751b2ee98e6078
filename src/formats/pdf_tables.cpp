/*
 * Extracts the ruled tables of one PDF page as rows of cell text. qpdf decodes the page's content
 * and every form XObject it draws, and DrawingInterpreter reads it, tracking only the
 * transformation matrix and the current path. It collects the straight edges of painted paths, in
 * poppler's top-left view coordinates, into a PageDrawing shared by nested interpreters along with
 * the byte, operation and line budgets. find_table_grids turns the segments into grids. Poppler's
 * words are then split into characters, each placed in the cell holding its centre, and cell_text
 * joins each cell's fragments into lines.
 */
#include "formats/pdf_tables.hpp"

#include <fmt/format.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "formats/pdf_text.hpp"
#include "formats/poppler_document.hpp"
#include "formats/qpdf_document.hpp"
#include "formats/table_grid.hpp"
#include "storage/logger.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Limits on one page's drawing, its forms included.
constexpr std::size_t kMaxContentBytes = std::size_t{64} * 1024 * 1024;
// Operands and operators both count, summed over the page and its forms, because
// PageDrawing::objects is shared.
constexpr std::size_t kMaxContentObjects = 5'000'000;
constexpr std::size_t kMaxPendingOperands = 10'000;
constexpr std::size_t kMaxGraphicsDepth = 256;
// The page runs at depth 0, so forms may nest eight levels before draw_form throws.
constexpr int kMaxFormDepth = 8;
constexpr std::size_t kMaxSegments = 100'000;

// x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  std::pair<double, double> apply(double x, double y) const {
    return {a * x + c * y + e, b * x + d * y + f};
  }
  // `first`, then this.
  Matrix after(const Matrix& first) const {
    // A translation e = 10 followed by a scale a = 2 gives a = 2, e = 20, so x = 0 maps to 20.
    // This order suits cm, whose matrix applies before the current one.
    return {first.a * a + first.b * c,     first.a * b + first.b * d,
            first.c * a + first.d * c,     first.c * b + first.d * d,
            first.e * a + first.f * c + e, first.e * b + first.f * d + f};
  }
};

// From the page's user space to poppler's word coordinates: points from the top left of the
// crop box as the page is shown (its /Rotate applied).
Matrix page_to_view(const QPDFObjectHandle::Rectangle& box, int rotate) {
  // Each case moves the crop box's corner to the origin with y growing downward. With no rotation
  // and box (0, 0, 612, 792), (0, 792) maps to (0, 0). Values other than 90, 180 and 270 are
  // treated as unrotated.
  switch (rotate) {
    case 90:
      return {0, 1, 1, 0, -box.lly, -box.llx};
    case 180:
      return {-1, 0, 0, 1, box.urx, -box.lly};
    case 270:
      return {0, -1, -1, 0, box.ury, box.urx};
    default:
      return {1, 0, 0, -1, -box.llx, box.ury};
  }
}

// What every interpreter of one page shares: the segments found and the budget.
struct PageDrawing {
  QPDF* pdf = nullptr;
  std::vector<RulingSegment> segments;
  // These counters grow across the page and all its forms, so each limit holds for their sum.
  std::size_t objects = 0;
  std::size_t content_bytes = 0;
};

// A stream's (or an array of streams') data, decoded within the page's byte budget.
std::string bounded_content(QPDFObjectHandle contents, PageDrawing& drawing) {
  std::vector<QPDFObjectHandle> streams;
  if (contents.isStream()) {
    streams.push_back(contents);
  } else if (contents.isArray()) {
    for (auto& item : contents.aitems()) {
      if (item.isStream()) streams.push_back(item);
    }
  }
  std::string data;
  for (auto& stream : streams) {
    std::string part;
    // Each stream may use only what the page's earlier streams and forms left of the budget.
    BoundedBuffer buffer(part, kMaxContentBytes - drawing.content_bytes);
    const bool decoded = stream.pipeStreamData(&buffer, 0, qpdf_dl_specialized, true);
    if (buffer.exceeded()) {
      throw PdfError(fmt::format("the page's drawing holds more than {} MB",
                                 kMaxContentBytes / (1024 * 1024)));
    }
    if (!decoded) {
      throw PdfError("the page's content cannot be decoded");
    }
    drawing.content_bytes += part.size();
    data += part;
    // The newline keeps the last token of one stream from running into the first token of the
    // next.
    data += '\n';
  }
  return data;
}

// Receives the tokens of one content stream. Operands pile up until an operator arrives; operate()
// applies the operator and the operands are then cleared. A form gets its own interpreter, with a
// fresh path and a state stack starting at the matrix in force where it was drawn.
class DrawingInterpreter : public QPDFObjectHandle::ParserCallbacks {
 public:
  DrawingInterpreter(PageDrawing& drawing, QPDFObjectHandle resources, Matrix ctm, int form_depth)
      : drawing_(drawing), resources_(resources), form_depth_(form_depth) {
    states_.push_back(ctm);
  }

  // Interprets decoded content; throws PdfError when it passes a limit or cannot be parsed.
  void run(const std::string& content) {
    // The decoded text is wrapped in a new stream of the same QPDF so qpdf's parser can read it.
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(drawing_.pdf, content);
    QPDFObjectHandle::parseContentStream(stream, this);
    // Exceptions are not let through qpdf's parser, so handleObject stores the message and stops
    // parsing, and it is thrown here. This includes errors raised by a nested form's interpreter.
    if (!error_.empty()) throw PdfError(error_);
  }

  void handleObject(QPDFObjectHandle object) override {
    // After an error the remaining objects are ignored.
    if (!error_.empty()) return;
    try {
      if (++drawing_.objects > kMaxContentObjects) {
        throw PdfError(
            fmt::format("the page's drawing has more than {} operations", kMaxContentObjects));
      }
      if (!object.isOperator()) {
        if (operands_.size() >= kMaxPendingOperands) {
          throw PdfError("the page's drawing has an operation with too many operands");
        }
        operands_.push_back(object);
        return;
      }
      operate(object.getOperatorValue());
      // Cleared after every operator, known or not, so an unknown operator's operands never reach
      // the next one.
      operands_.clear();
    } catch (const std::exception& e) {
      error_ = e.what();
      terminateParsing();
    }
  }

  void handleEOF() override {}

 private:
  // Reads the last `count` operands, ignoring any before them. It returns false when there are too
  // few or one is not a number, and the operator is then skipped.
  bool numbers(std::size_t count, double* out) {
    if (operands_.size() < count) return false;
    const std::size_t first = operands_.size() - count;
    for (std::size_t i = 0; i < count; ++i) {
      if (!operands_[first + i].getValueAsNumber(out[i])) return false;
    }
    return true;
  }

  std::pair<double, double> at(double x, double y) const { return states_.back().apply(x, y); }

  void add_segment(std::pair<double, double> from, std::pair<double, double> to) {
    if (path_.size() >= kMaxSegments) {
      throw PdfError(fmt::format("the page draws more than {} lines", kMaxSegments));
    }
    path_.push_back({from.first, from.second, to.first, to.second});
  }

  // Closing variants add the closing edge first. Fills count like strokes, so a rule drawn as a
  // thin filled rectangle yields its four edges.
  void paint(bool close) {
    if (close && has_point_) add_segment(current_, start_);
    // Checked before appending, so the page's total never passes kMaxSegments.
    if (drawing_.segments.size() + path_.size() > kMaxSegments) {
      throw PdfError(fmt::format("the page draws more than {} lines", kMaxSegments));
    }
    drawing_.segments.insert(drawing_.segments.end(), path_.begin(), path_.end());
    path_.clear();
    has_point_ = false;
  }

  void operate(const std::string& op) {
    double v[6];
    if (op == "q") {
      if (states_.size() >= kMaxGraphicsDepth) {
        throw PdfError(
            fmt::format("the page's graphics states nest more than {} deep", kMaxGraphicsDepth));
      }
      states_.push_back(states_.back());
    } else if (op == "Q") {
      // An unmatched Q keeps the bottom state, which at() always needs.
      if (states_.size() > 1) states_.pop_back();
    } else if (op == "cm") {
      if (numbers(6, v))
        states_.back() = states_.back().after({v[0], v[1], v[2], v[3], v[4], v[5]});
    } else if (op == "m") {
      if (numbers(2, v)) {
        start_ = current_ = at(v[0], v[1]);
        has_point_ = true;
      }
    } else if (op == "l") {
      if (numbers(2, v) && has_point_) {
        auto to = at(v[0], v[1]);
        add_segment(current_, to);
        current_ = to;
      }
    } else if (op == "c") {
      // Curves add no segment; only their end point becomes the current point.
      if (numbers(6, v)) current_ = at(v[4], v[5]);
    } else if (op == "v" || op == "y") {
      if (numbers(4, v)) current_ = at(v[2], v[3]);
    } else if (op == "h") {
      if (has_point_) {
        add_segment(current_, start_);
        current_ = start_;
      }
    } else if (op == "re") {
      if (numbers(4, v)) {
        auto p0 = at(v[0], v[1]);
        auto p1 = at(v[0] + v[2], v[1]);
        auto p2 = at(v[0] + v[2], v[1] + v[3]);
        auto p3 = at(v[0], v[1] + v[3]);
        add_segment(p0, p1);
        add_segment(p1, p2);
        add_segment(p2, p3);
        add_segment(p3, p0);
        // re leaves the current point at its origin corner, so a following l starts there.
        start_ = current_ = p0;
        has_point_ = true;
      }
    } else if (op == "S" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*") {
      paint(false);
    } else if (op == "s" || op == "b" || op == "b*") {
      paint(true);
    } else if (op == "n") {
      // n ends a path without painting it, so its edges are discarded.
      path_.clear();
      has_point_ = false;
    } else if (op == "Do") {
      draw_form();
    }
  }

  // A form XObject the page draws: its lines count as the page's own.
  void draw_form() {
    // Do names its XObject in its last operand; images and other non-form XObjects add nothing.
    if (operands_.empty() || !operands_.back().isName()) return;
    QPDFObjectHandle xobjects =
        resources_.isDictionary() ? resources_.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle form = xobjects.getKey(operands_.back().getName());
    if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) return;
    if (form_depth_ >= kMaxFormDepth) {
      throw PdfError(fmt::format("the page's forms nest more than {} deep", kMaxFormDepth));
    }
    QPDFObjectHandle dict = form.getDict();
    // The form's /Matrix applies before the matrix in force at the Do. A malformed matrix is
    // ignored.
    Matrix ctm = states_.back();
    QPDFObjectHandle matrix = dict.getKey("/Matrix");
    if (matrix.isArray() && matrix.getArrayNItems() == 6) {
      double m[6];
      bool ok = true;
      for (int i = 0; i < 6; ++i) ok = ok && matrix.getArrayItem(i).getValueAsNumber(m[i]);
      if (ok) ctm = ctm.after({m[0], m[1], m[2], m[3], m[4], m[5]});
    }
    // A form without its own resources uses those of the content that draws it.
    QPDFObjectHandle resources = dict.getKey("/Resources");
    DrawingInterpreter inner(drawing_, resources.isDictionary() ? resources : resources_, ctm,
                             form_depth_ + 1);
    // The inner interpreter shares drawing_, so the form's bytes, operations and lines count
    // against the page's limits.
    inner.run(bounded_content(form, drawing_));
  }

  PageDrawing& drawing_;
  QPDFObjectHandle resources_;
  int form_depth_;
  std::vector<Matrix> states_;
  std::vector<QPDFObjectHandle> operands_;
  std::vector<RulingSegment> path_;
  std::pair<double, double> start_{0, 0};
  std::pair<double, double> current_{0, 0};
  bool has_point_ = false;
  std::string error_;
};

// A piece of a word inside one cell.
struct Fragment {
  // Poppler coordinates, y growing downward, taken from the fragment's first character.
  double top, bottom, left;
  std::string text;
};

std::string cell_text(std::vector<Fragment> fragments) {
  std::sort(fragments.begin(), fragments.end(), [](const Fragment& a, const Fragment& b) {
    return (a.top + a.bottom) / 2 < (b.top + b.bottom) / 2;
  });
  // Lines: fragments whose middles lie within the tolerance of the line's first.
  std::vector<std::vector<Fragment>> lines;
  double line_middle = 0;
  for (Fragment& fragment : fragments) {
    const double middle = (fragment.top + fragment.bottom) / 2;
    // Each fragment is compared with the middle of its line's first fragment, not its neighbour,
    // so a slant cannot chain many rows into one line.
    if (lines.empty() || middle - line_middle > kRulingTolerance) {
      lines.emplace_back();
      line_middle = middle;
    }
    lines.back().push_back(std::move(fragment));
  }
  std::string text;
  for (auto& line : lines) {
    std::sort(line.begin(), line.end(),
              [](const Fragment& a, const Fragment& b) { return a.left < b.left; });
    // Lines join with newlines, and fragments with single spaces left to right; no fragments give
    // an empty string.
    if (!text.empty()) text += '\n';
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text += ' ';
      text += line[i].text;
    }
  }
  return text;
}

}  // namespace

struct PdfTableReader::Impl {
  fs::path path;
  std::string bytes;
  std::unique_ptr<poppler::document> document;
  // qpdf parses the same bytes poppler loaded, so the file is read only once.
  std::shared_ptr<QPDF> pdf;
  std::vector<QPDFPageObjectHelper> pages;
};

PdfTableReader::PdfTableReader(const fs::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  route_poppler_messages();
  std::vector<std::string> diagnostics;
  {
    PopplerDiagnosticsScope scope(&diagnostics);
    impl_->document = load_poppler_document(path, impl_->bytes, diagnostics);
  }
  for (const auto& line : diagnostics) logger().debug("PDF reader: {}", line);
  impl_->pdf = std::make_shared<QPDF>();
  // Warnings are not printed as they arise; they are logged only when loading fails.
  impl_->pdf->setSuppressWarnings(true);
  try {
    impl_->pdf->processMemoryFile(path.c_str(), impl_->bytes.data(), impl_->bytes.size());
    impl_->pages = QPDFPageDocumentHelper(*impl_->pdf).getAllPages();
  } catch (const std::exception& e) {
    log_qpdf_warnings(*impl_->pdf, path);
    throw PdfError(e.what());
  }
}

PdfTableReader::~PdfTableReader() = default;

std::size_t PdfTableReader::page_count() const {
  return impl_->pages.size();
}

std::vector<PdfTableRows> PdfTableReader::tables(std::size_t index) {
  PageDrawing drawing;
  drawing.pdf = impl_->pdf.get();
  std::vector<TableGrid> grids;
  try {
    // at() throws std::out_of_range past the last page, which the second catch turns into
    // PdfError.
    QPDFPageObjectHelper& page = impl_->pages.at(index);
    QPDFObjectHandle rotation = page.getAttribute("/Rotate", false);
    // /Rotate -90 gives -90 % 360 = -90, then 270; a non-integer value counts as 0.
    int rotate = rotation.isInteger() ? static_cast<int>(rotation.getIntValue() % 360) : 0;
    if (rotate < 0) rotate += 360;
    const Matrix view = page_to_view(page.getCropBox().getArrayAsRectangle(), rotate);
    DrawingInterpreter interpreter(drawing, page.getAttribute("/Resources", false), view, 0);
    interpreter.run(bounded_content(page.getObjectHandle().getKey("/Contents"), drawing));
    grids = find_table_grids(drawing.segments);
  } catch (const PdfError&) {
    throw;
  } catch (const std::exception& e) {
    throw PdfError(e.what());
  }
  // With no grid, the poppler page is never opened.
  if (grids.empty()) return {};

  // Each character goes to the cell that holds its centre.
  std::vector<std::map<std::size_t, std::vector<Fragment>>> texts(grids.size());
  {
    PopplerDiagnosticsScope scope(nullptr);
    std::unique_ptr<poppler::page> page(impl_->document->create_page(static_cast<int>(index)));
    if (!page) throw PdfError(fmt::format("cannot read page {}", index + 1));
    // A word is cut into fragments at every change of cell: one crossing a border is split, and
    // characters outside every cell are dropped.
    for (const poppler::text_box& word : page->text_list()) {
      const poppler::ustring text = word.text();
      struct Place {
        std::size_t table, cell;
        bool operator==(const Place&) const = default;
      };
      std::optional<Place> current;
      Fragment fragment{};
      auto flush = [&] {
        if (current && !fragment.text.empty()) {
          // Stored by cell index, so cells without text have no entry.
          texts[current->table][current->cell].push_back(std::move(fragment));
        }
        fragment = Fragment{};
      };
      for (std::size_t i = 0; i < text.size(); ++i) {
        // A high surrogate followed by another unit is one character of two UTF-16 units, boxed at
        // its first unit.
        const std::size_t units =
            (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
        const poppler::rectf box = word.char_bbox(i);
        const double cx = box.x() + box.width() / 2;
        const double cy = box.y() + box.height() / 2;
        std::optional<Place> place;
        // Edges are inclusive and the first match wins, so a centre on a shared border goes to the
        // earlier cell.
        for (std::size_t t = 0; t < grids.size() && !place; ++t) {
          const auto& cells = grids[t].cells;
          for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cx >= cells[c].left && cx <= cells[c].right && cy >= cells[c].top &&
                cy <= cells[c].bottom) {
              place = Place{t, c};
              break;
            }
          }
        }
        if (place != current) {
          flush();
          current = place;
        }
        if (place) {
          if (fragment.text.empty()) {
            fragment.top = box.y();
            fragment.bottom = box.y() + box.height();
            fragment.left = box.x();
          }
          poppler::ustring piece(units, 0);
          for (std::size_t k = 0; k < units; ++k) piece[k] = text[i + k];
          poppler::byte_array utf8 = piece.to_utf8();
          fragment.text.append(utf8.data(), utf8.size());
        }
        // Skips the second unit already copied.
        i += units - 1;
      }
      flush();
    }
  }

  std::vector<PdfTableRows> tables;
  for (std::size_t t = 0; t < grids.size(); ++t) {
    PdfTableRows rows;
    // table_layout gives each row as cell indices; a negative index leaves its position empty.
    for (const auto& layout_row : table_layout(grids[t])) {
      std::vector<std::optional<std::string>> row;
      for (int cell : layout_row) {
        std::optional<std::string> value;
        if (cell >= 0) {
          auto found = texts[t].find(static_cast<std::size_t>(cell));
          if (found != texts[t].end()) {
            std::string text = cell_text(std::move(found->second));
            // A cell whose joined text is empty stays nullopt, like one with no characters.
            if (!text.empty()) value = std::move(text);
          }
        }
        row.push_back(std::move(value));
      }
      rows.push_back(std::move(row));
    }
    tables.push_back(std::move(rows));
  }
  return tables;
}

}  // namespace pavix
