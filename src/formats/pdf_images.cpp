/*
 * Turns each image of a PDF page into a standalone image file. PdfImageReader opens the document
 * once and lists its pages. page_images collects the image streams of one page and passes each to
 * image_file. image_file either copies a JPEG or JPEG 2000 stream unchanged, or decodes the
 * samples through qpdf and hands them to samples_to_png. samples_to_png reads the colour space
 * through layout_of, evens out bit depth, inversion, palettes and CMYK, and encodes a PNG. A
 * failure in one image is caught and kept in its PdfPageImage, so the other images of the page are
 * still delivered.
 */
#include "formats/pdf_images.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <vector>

#include "formats/image_limits.hpp"
#include "formats/pdf_text.hpp"
#include "formats/png_writer.hpp"
#include "formats/qpdf_document.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The names in /Filter, which holds one name or an array of them, in the order they are applied.
// Anything else gives an empty list, and non-name items of an array are skipped.
std::vector<std::string> filter_names(QPDFObjectHandle dict) {
  std::vector<std::string> names;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isName()) {
    names.push_back(filter.getName());
  } else if (filter.isArray()) {
    for (auto& item : filter.aitems()) {
      if (item.isName()) names.push_back(item.getName());
    }
  }
  return names;
}

// Reads an integer entry. A missing or non-integer entry gives `fallback`, and a value outside 0
// to 1,000,000 throws, so later int arithmetic on sizes starts from bounded numbers.
int whole_number(QPDFObjectHandle dict, const char* key, int fallback) {
  QPDFObjectHandle value = dict.getKey(key);
  if (!value.isInteger()) return fallback;
  long long number = value.getIntValue();
  if (number < 0 || number > 1'000'000)
    throw PdfError(fmt::format("the image's {} is {}", key, number));
  return static_cast<int>(number);
}

// How the samples of an image become PNG pixels.
struct SampleLayout {
  // Samples per pixel: 1 for grey, separations and palette indexes, 3 for RGB, 4 for CMYK.
  int components = 1;
  bool cmyk = false;
  bool invert = false;  // grey levels read the other way round (/Decode [1 0], a separation)
  // With `palette`, the samples are indexes, and palette_rgb holds three bytes (r, g, b) per
  // entry, already converted from the base space.
  bool palette = false;
  std::vector<std::uint8_t> palette_rgb;
};

// Subtractive blend: full ink or full black gives 0. Example: ink 0 and black 128 give 255 * 127 /
// 255 = 127.
std::uint8_t cmyk_to_channel(std::uint8_t ink, std::uint8_t black) {
  return static_cast<std::uint8_t>((255 - ink) * (255 - black) / 255);
}

// The number of components of a colour space, with what it needs besides.
SampleLayout layout_of(QPDFObjectHandle space, int depth = 0) {
  SampleLayout layout;
  // Bounds the recursion through /Indexed bases and calibrated arrays.
  if (depth > 4) throw PdfError("the image's colour space nests too deep");
  if (space.isName()) {
    const std::string name = space.getName();
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") return layout;
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") {
      layout.components = 3;
      return layout;
    }
    if (name == "/DeviceCMYK" || name == "/CMYK") {
      layout.components = 4;
      layout.cmyk = true;
      return layout;
    }
    throw PdfError("unsupported colour space " + name);
  }
  if (!space.isArray() || space.getArrayNItems() == 0 || !space.getArrayItem(0).isName()) {
    throw PdfError("the image has no colour space");
  }
  const std::string family = space.getArrayItem(0).getName();
  // A calibrated space is treated as its device counterpart: the recursion gets the family name
  // itself, which the name branch above maps to grey or RGB.
  if (family == "/CalGray" || family == "/CalRGB")
    return layout_of(space.getArrayItem(0), depth + 1);
  if (family == "/ICCBased") {
    QPDFObjectHandle profile = space.getArrayItem(1);
    // The profile stream's /N gives the component count. A profile that is not a stream counts as
    // 0 and is refused below.
    const int n = profile.isStream() ? whole_number(profile.getDict(), "/N", 0) : 0;
    if (n == 1) return layout;
    if (n == 3) {
      layout.components = 3;
      return layout;
    }
    if (n == 4) {
      layout.components = 4;
      layout.cmyk = true;
      return layout;
    }
    throw PdfError("unsupported ICC colour space");
  }
  // Only the single tint component is kept; the alternate space and tint transform are not used,
  // so the tint is shown as grey.
  if (family == "/Separation") {
    layout.invert = true;  // a tint of 1 is full ink
    return layout;
  }
  if (family == "/Indexed" || family == "/I") {
    if (space.getArrayNItems() < 4) throw PdfError("damaged indexed colour space");
    // The base may be any supported space except another palette.
    const SampleLayout base = layout_of(space.getArrayItem(1), depth + 1);
    if (base.palette) throw PdfError("damaged indexed colour space");
    QPDFObjectHandle high = space.getArrayItem(2);
    // /Indexed stores the highest index, so hival 255 gives 256 entries. A non-integer gives 0
    // entries and is refused.
    const long long entries = (high.isInteger() ? high.getIntValue() : -1) + 1;
    if (entries < 1 || entries > 256) throw PdfError("damaged indexed colour space");
    QPDFObjectHandle lookup = space.getArrayItem(3);
    std::string table;
    if (lookup.isString()) {
      table = lookup.getStringValue();
    } else if (lookup.isStream()) {
      // 256 entries of at most four bytes each is all a lookup can use, so reading stops at 1024
      // bytes.
      BoundedBuffer buffer(table, 256 * 4);
      if (!lookup.pipeStreamData(&buffer, 0, qpdf_dl_specialized, true)) {
        throw PdfError("the palette cannot be read");
      }
    } else {
      throw PdfError("damaged indexed colour space");
    }
    layout.palette = true;
    for (long long i = 0; i < entries; ++i) {
      // A lookup table shorter than entries times components yields 0 for the missing bytes
      // instead of reading past its end.
      auto at = [&](long long k) -> std::uint8_t {
        const std::size_t offset = static_cast<std::size_t>(i * base.components + k);
        return offset < table.size() ? static_cast<std::uint8_t>(table[offset]) : 0;
      };
      // Each entry becomes three RGB bytes: a grey value is repeated, and CMYK goes through
      // cmyk_to_channel.
      if (base.components == 1) {
        layout.palette_rgb.insert(layout.palette_rgb.end(), {at(0), at(0), at(0)});
      } else if (base.components == 3) {
        layout.palette_rgb.insert(layout.palette_rgb.end(), {at(0), at(1), at(2)});
      } else {
        layout.palette_rgb.insert(layout.palette_rgb.end(),
                                  {cmyk_to_channel(at(0), at(3)), cmyk_to_channel(at(1), at(3)),
                                   cmyk_to_channel(at(2), at(3))});
      }
    }
    return layout;
  }
  throw PdfError("unsupported colour space " + family);
}

// True when the first two /Decode numbers run downwards, as in [1 0], which maps the lowest sample
// to the highest value.
bool decode_inverted(QPDFObjectHandle dict) {
  QPDFObjectHandle decode = dict.getKey("/Decode");
  if (!decode.isArray() || decode.getArrayNItems() < 2) return false;
  double first = 0, second = 0;
  return decode.getArrayItem(0).getValueAsNumber(first) &&
         decode.getArrayItem(1).getValueAsNumber(second) && first > second;
}

// Samples of `bits` each (1, 2 or 4), widened to 8 bits, one row at a time.
std::string widen_to_bytes(const std::string& samples, std::size_t per_row, int bits, int height) {
  // Source rows start on byte boundaries. Example: 5 RGB pixels at 2 bits are 15 samples, or 30
  // bits, which round up to 4 bytes.
  const std::size_t in_row = (per_row * bits + 7) / 8;
  const int max = (1 << bits) - 1;
  std::string out(per_row * height, '\0');
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(samples.data()) + y * in_row;
    for (std::size_t i = 0; i < per_row; ++i) {
      const std::size_t bit = i * bits;
      // Samples are packed from the high bit. With bits 2, sample i = 1 sits in bits 5 and 4 of
      // the first byte and is shifted by 8 - 2 - 2 = 4.
      const int value = (row[bit / 8] >> (8 - bits - bit % 8)) & max;
      // Scales to 0..255: a 2-bit value of 2 becomes 2 * 255 / 3 = 170.
      out[y * per_row + i] = static_cast<char>(value * 255 / max);
    }
  }
  return out;
}

// The decoded samples of an image as a PNG file.
std::string samples_to_png(std::string samples, QPDFObjectHandle dict, int width, int height,
                           int bits, bool jpeg_decoded) {
  SampleLayout layout;
  // An image mask has no colour space and one bit per sample.
  const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  if (mask) {
    bits = 1;
  } else {
    layout = layout_of(dict.getKey("/ColorSpace"));
  }
  // JPEG data decoded by qpdf are taken as 8-bit samples, whatever /BitsPerComponent says.
  if (jpeg_decoded) bits = 8;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    throw PdfError(fmt::format("unsupported sample size of {} bits", bits));
  }
  // /Decode is honoured only as an inversion of single-channel grey. For a separation, which is
  // already inverted, [1 0] flips it back.
  if (!layout.palette && !layout.cmyk && layout.components == 1 && decode_inverted(dict)) {
    layout.invert = !layout.invert;
  }
  // Example: width 10 at 1 bit gives 2 bytes per row; RGB at 8 bits with width 10 gives 30 bytes.
  const std::size_t row_bytes =
      (static_cast<std::size_t>(width) * layout.components * bits + 7) / 8;
  // Data cut short is filled out, as readers draw it.
  samples.resize(row_bytes * height, '\0');

  PngImage png;
  png.width = static_cast<std::uint32_t>(width);
  png.height = static_cast<std::uint32_t>(height);
  png.bit_depth = bits;
  if (layout.palette) {
    // PNG palettes allow at most 8 bits per index.
    if (bits == 16) throw PdfError("unsupported sample size of 16 bits for a palette");
    png.kind = PngImage::Kind::palette;
    // The palette is then padded to 3 << bits bytes, for example 12 bytes (four entries) for 2-bit
    // indexes; the padded entries are black.
    png.palette = layout.palette_rgb;
    // Every index the samples can hold has an entry.
    png.palette.resize(std::size_t{3} << bits, 0);
  } else if (layout.components == 1) {
    png.kind = PngImage::Kind::gray;
    // Inverting every byte flips every packed sample at once, at any bit depth, including both
    // bytes of a 16-bit sample.
    if (layout.invert) {
      for (char& c : samples) c = static_cast<char>(~static_cast<unsigned char>(c));
    }
  } else if (layout.components == 3) {
    png.kind = PngImage::Kind::rgb;
    // Sub-byte RGB is widened to 8 bits per channel; 16-bit RGB is passed on as it is.
    if (bits < 8) {
      samples = widen_to_bytes(samples, static_cast<std::size_t>(width) * 3, bits, height);
      png.bit_depth = 8;
    }
  } else {
    // CMYK as RGB, 8 bits a channel.
    if (bits < 8) {
      samples = widen_to_bytes(samples, static_cast<std::size_t>(width) * 4, bits, height);
    }
    // A 16-bit CMYK sample is read by its first byte, the most significant one, and its low byte
    // is dropped.
    const std::size_t step = bits == 16 ? 2 : 1;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::string rgb(pixels * 3, '\0');
    for (std::size_t i = 0; i < pixels; ++i) {
      auto ink = [&](int k) { return static_cast<std::uint8_t>(samples[(i * 4 + k) * step]); };
      rgb[3 * i] = static_cast<char>(cmyk_to_channel(ink(0), ink(3)));
      rgb[3 * i + 1] = static_cast<char>(cmyk_to_channel(ink(1), ink(3)));
      rgb[3 * i + 2] = static_cast<char>(cmyk_to_channel(ink(2), ink(3)));
    }
    samples = std::move(rgb);
    png.kind = PngImage::Kind::rgb;
    png.bit_depth = 8;
  }
  png.rows = samples;
  return encode_png(png);
}

// Builds one image file. Any std::exception thrown while reading or converting becomes
// result.error instead of leaving the function.
PdfPageImage image_file(QPDFObjectHandle image, bool decode_jpeg) {
  PdfPageImage result;
  try {
    QPDFObjectHandle dict = image.getDict();
    const std::vector<std::string> filters = filter_names(dict);
    const std::string last = filters.empty() ? "" : filters.back();
    const bool jpeg = last == "/DCTDecode" || last == "/DCT";
    const bool jpeg2000 = last == "/JPXDecode";
    // JPEG 2000 is always copied as stored; JPEG is copied only when decode_jpeg is off.
    if ((jpeg && !decode_jpeg) || jpeg2000) {
      // As the document holds it; a chain of filters before it is not undone.
      if (filters.size() != 1) throw PdfError("unsupported chain of filters before the image");
      // The stored bytes are taken undecoded and capped at kMaxPdfBytes.
      std::shared_ptr<Buffer> raw = image.getRawStreamData();
      if (raw->getSize() > kMaxPdfBytes) throw PdfError("the image is too large");
      result.file.kind = jpeg ? PdfImageFile::Kind::jpeg : PdfImageFile::Kind::jpeg2000;
      result.file.bytes.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
      result.ok = true;
      return result;
    }
    const int width = whole_number(dict, "/Width", 0);
    const int height = whole_number(dict, "/Height", 0);
    if (width <= 0 || height <= 0) throw PdfError("the image has no size");
    // The size is checked from the dictionary before any stream is decoded. The product is 64-bit,
    // so 1,000,000 x 1,000,000 cannot overflow.
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels > kMaxImagePixels) {
      throw PdfError(fmt::format("the image is too large ({} x {} pixels; at most {} million)",
                                 width, height, kMaxImagePixels / 1'000'000));
    }
    // A missing /BitsPerComponent means 8.
    const int bits = whole_number(dict, "/BitsPerComponent", 8);
    // At most four components of 16 bits per pixel, and a little slack for padded streams.
    const std::size_t limit = static_cast<std::size_t>(pixels) * 8 + 65536;
    std::string samples;
    // Output past `limit` is flagged by buffer.exceeded(), which is checked below before the
    // samples are used.
    BoundedBuffer buffer(samples, limit);
    const bool decoded =
        image.pipeStreamData(&buffer, 0, jpeg ? qpdf_dl_all : qpdf_dl_specialized, true);
    if (buffer.exceeded()) throw PdfError("the image holds more data than its size allows");
    if (!decoded) {
      // The filter name is shown without its leading slash.
      throw PdfError(fmt::format("cannot decode image data compressed with {}",
                                 last.empty() ? std::string("an unknown filter") : last.substr(1)));
    }
    result.file.kind = PdfImageFile::Kind::png;
    result.file.bytes = samples_to_png(std::move(samples), dict, width, height, bits, jpeg);
    result.ok = true;
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace

// A value outside the enum falls through to png.
const char* image_file_extension(PdfImageFile::Kind kind) {
  switch (kind) {
    case PdfImageFile::Kind::jpeg:
      return "jpg";
    case PdfImageFile::Kind::jpeg2000:
      return "jp2";
    case PdfImageFile::Kind::png:
      return "png";
  }
  return "png";
}

// `path` is kept for warning logs. `pages` is listed once at opening, so page indexes stay fixed
// for the reader's life.
struct PdfImageReader::Impl {
  fs::path path;
  std::shared_ptr<QPDF> pdf;
  std::vector<QPDFPageObjectHelper> pages;
};

PdfImageReader::PdfImageReader(const fs::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  // Errors from open_qpdf_document leave the constructor as they are; only the page listing below
  // is wrapped.
  impl_->pdf = open_qpdf_document(path);
  try {
    impl_->pages = QPDFPageDocumentHelper(*impl_->pdf).getAllPages();
  } catch (const std::exception& e) {
    // qpdf's warnings are logged before the failure is rethrown as PdfError.
    log_qpdf_warnings(*impl_->pdf, path);
    throw PdfError(e.what());
  }
}

PdfImageReader::~PdfImageReader() = default;

std::size_t PdfImageReader::page_count() const {
  return impl_->pages.size();
}

void PdfImageReader::page_images(
    std::size_t page, bool nested, bool decode_jpeg,
    const std::function<void(std::size_t index, PdfPageImage& image)>& each) {
  std::vector<QPDFObjectHandle> images;
  try {
    // at() throws for a page past the end, and the catch turns that into PdfError with the page
    // counted from 1.
    QPDFPageObjectHelper& helper = impl_->pages.at(page);
    if (nested) {
      // The first argument, true, makes forEachImage descend into the form XObjects the page
      // draws.
      helper.forEachImage(true, [&](QPDFObjectHandle& object, QPDFObjectHandle&,
                                    std::string const&) { images.push_back(object); });
    } else {
      for (auto& [name, object] : helper.getImages()) images.push_back(object);
    }
  } catch (const std::exception& e) {
    log_qpdf_warnings(*impl_->pdf, impl_->path);
    throw PdfError(fmt::format("cannot read the images of page {}: {}", page + 1, e.what()));
  }
  // Images are gathered first and converted one at a time, so one decoded image is held at a time.
  // An exception from `each` stops the rest.
  for (std::size_t i = 0; i < images.size(); ++i) {
    PdfPageImage image = image_file(images[i], decode_jpeg);
    each(i, image);
  }
}

}  // namespace pavix
