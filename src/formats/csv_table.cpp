/*
 * Parses CSV text into a CsvTable in one in-place pass, and writes tables back out through
 * CsvWriter. read checks that the whole file is UTF-8 before parse cuts it. parse fills header_
 * with the first row's fields and fields_ and rows_ with the rest, each Field pointing into text_.
 * set_cell stores replacement text in edits_ and points a Field at it, so cell and record see the
 * edit. CsvWriter gathers rows in buffer_, flushes 1 MiB chunks to its AtomicFileWriter when it
 * has one, and commit writes the rest.
 */
#include "formats/csv_table.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "formats/csv_writer.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// kOnes has a 1 in every byte and kHighs has the high bit of every byte, for testing eight bytes
// of a word at once.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Bytes of `word` equal to `byte` get their high bit set (exact: no false positives).
inline std::uint64_t equal_bytes(std::uint64_t word, unsigned char byte) {
  // x has a zero byte exactly where word held `byte`. Adding 0x7F to each byte's low seven bits
  // sets that byte's high bit when those bits are nonzero, and never carries into the next byte
  // (0x7F + 0x7F = 0xFE). Or-ing in x adds the bytes whose own high bit is set, so after the
  // complement only zero bytes keep their high bit. Example: a ',' byte tested for ',' gives an x
  // byte of 0, then 0x7F, then 0x80 after the complement.
  std::uint64_t x = word ^ (kOnes * byte);
  return ~(((x & ~kHighs) + ~kHighs) | x) & kHighs;
}

// The position of the first comma or line break at or after `i`, or `end`.
inline std::size_t unquoted_end(const char* data, std::size_t i, std::size_t end) {
  // Takes eight bytes per step while a whole word fits; the remaining tail is scanned byte by byte
  // below.
  while (i + 8 <= end) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    std::uint64_t hits = equal_bytes(word, ',') | equal_bytes(word, '\n') | equal_bytes(word, '\r');
    // The bytes were loaded in memory order, so on a little-endian machine the lowest set bit lies
    // in the earliest matching byte. Its bit index divided by 8 is that byte's offset; bit 23, for
    // example, is byte 2.
    if (hits) return i + static_cast<std::size_t>(__builtin_ctzll(hits) / 8);
    i += 8;
  }
  while (i < end && data[i] != ',' && data[i] != '\n' && data[i] != '\r') ++i;
  return i;
}

// The offset of the first byte that does not belong to well-formed UTF-8, or nothing.
std::optional<std::size_t> invalid_utf8_at(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // Skips eight ASCII bytes at once when none of them has its high bit set.
      if ((word & kHighs) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t min;
    std::uint32_t code;
    // The lead byte gives the sequence length, the smallest code point that length may encode, and
    // its payload bits. A stray continuation byte (10xxxxxx) or a byte of 0xF8 or above matches no
    // branch and is invalid.
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is invalid at its lead byte.
    if (i + length > n) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, which is below 0x80), values past U+10FFFF and
    // UTF-16 surrogates, reporting the lead byte's offset.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::nullopt;
}

// 1 MiB: CsvWriter flushes to its file once buffer_ reaches this size.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

}  // namespace

CsvTable CsvTable::parse(std::string text) {
  CsvTable table;
  table.text_ = std::move(text);
  char* data = table.text_.data();
  const std::size_t n = table.text_.size();
  // Offsets and lengths are 32-bit, and the top bit of a length marks an edited cell. The text
  // must therefore stay below kEdited bytes.
  if (n >= kEdited) {
    throw Error(fmt::format("the CSV text is too large ({} bytes; at most {})", n, kEdited - 1));
  }
  // Guesses one field per 8 bytes and one row per 64, only to spare early reallocations.
  table.fields_.reserve(n / 8 + 16);
  table.rows_.reserve(n / 64 + 4);

  // The first row goes to header_. After it, out switches to fields_, and every later row also
  // gets a Row entry.
  std::vector<Field>* out = &table.header_;
  bool have_header = false;
  std::size_t i = 0;
  while (i < n) {
    // An empty line (or the second half of a CR LF) is no row.
    if (data[i] == '\n' || data[i] == '\r') {
      ++i;
      continue;
    }
    // Index where this row's fields begin in the current list.
    const std::size_t first = out->size();
    // One field per turn; the turn ends after its comma, or at the row's end.
    bool row_done = false;
    while (!row_done) {
      std::size_t start = i;
      std::size_t write = i;
      if (i < n && data[i] == '"') {
        // Quoted: up to the closing quote, a doubled quote standing for one. What follows the
        // closing quote up to the next comma or line break belongs to the field as it stands.
        ++i;
        start = write = i;
        bool closed = false;
        // Each run up to the next quote is copied down to `write`, which never passes i because a
        // doubled quote yields one byte for two. Example: "a""b",x leaves a"b at offsets 1 to 3,
        // with i ending on the comma.
        while (i < n) {
          const void* hit = std::memchr(data + i, '"', n - i);
          std::size_t q = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
          if (write != i) std::memmove(data + write, data + i, q - i);
          write += q - i;
          i = q;
          // With no closing quote, the field takes the rest of the text.
          if (i >= n) break;
          if (i + 1 < n && data[i + 1] == '"') {
            data[write++] = '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (closed) {
          std::size_t stop = unquoted_end(data, i, n);
          if (write != i) std::memmove(data + write, data + i, stop - i);
          write += stop - i;
          i = stop;
        }
      } else {
        // An unquoted field is the text as it stands, so nothing is moved.
        i = unquoted_end(data, i, n);
        write = i;
      }
      out->push_back(
          Field{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(write - start)});
      // A comma always starts another field, even at the end of the text or of the line. So "a,"
      // gives two fields, the second one empty.
      if (i < n && data[i] == ',') {
        ++i;
      } else {
        row_done = true;
        if (i < n) ++i;  // the line break (a CR LF's LF is skipped as an empty line)
      }
    }
    if (!have_header) {
      have_header = true;
      out = &table.fields_;
    } else {
      // Header fields never get a Row; each data row indexes fields_ by begin and count.
      table.rows_.push_back(Row{first, static_cast<std::uint32_t>(out->size() - first)});
    }
  }
  return table;
}

CsvTable CsvTable::read(const fs::path& path) {
  std::string text = read_file(path);
  // The whole text is checked before parsing, so the reported offset counts bytes of the file as
  // read.
  if (auto bad = invalid_utf8_at(text)) {
    throw Error(fmt::format("cannot read {}: not UTF-8 text (byte {} is not part of a character)",
                            path.string(), *bad));
  }
  try {
    return parse(std::move(text));
  } catch (const Error& e) {
    throw Error(fmt::format("cannot read {}: {}", path.string(), e.what()));
  }
}

std::vector<std::string> CsvTable::column_names() const {
  std::vector<std::string> names;
  names.reserve(header_.size());
  for (const Field& f : header_) names.emplace_back(text_of(f));
  return names;
}

std::optional<std::size_t> CsvTable::find_column(std::string_view name) const {
  for (std::size_t c = 0; c < header_.size(); ++c) {
    if (text_of(header_[c]) == name) return c;
  }
  return std::nullopt;
}

// Example: setting column 4 of a 2-field row copies the row to the end of fields_ and pads it with
// null cells at 2 and 3. Column 4 then points at the new edit, and the row's old fields stay in
// fields_ unused.
void CsvTable::set_cell(std::size_t row, std::size_t column, std::string text) {
  Row& r = rows_[row];
  if (column >= r.count) {
    // The row moves to the end of the field list, grown to reach the column.
    std::size_t begin = fields_.size();
    for (std::size_t k = 0; k < r.count; ++k) fields_.push_back(fields_[r.begin + k]);
    // kNull also carries the kEdited bit, so cell must test for kNull before text_of is reached.
    fields_.resize(begin + column + 1, Field{0, kNull});
    r.begin = begin;
    r.count = static_cast<std::uint32_t>(column + 1);
  }
  // An edit's index is kept in the 32-bit offset, so the count of edits stays under kEdited.
  if (edits_.size() >= kEdited) throw Error("too many edited cells");
  edits_.push_back(std::move(text));
  fields_[r.begin + column] = Field{static_cast<std::uint32_t>(edits_.size() - 1), kEdited};
}

Json CsvTable::record(std::size_t row) const {
  Json out = Json::object();
  for (std::size_t c = 0; c < header_.size(); ++c) {
    std::string key(text_of(header_[c]));
    if (out.contains(key)) continue;
    auto value = cell(row, c);
    out.emplace(std::move(key), value ? Json(std::string(*value)) : Json());
  }
  return out;
}

Json CsvTable::records(std::span<const std::size_t> rows) const {
  Json out = Json::array();
  // Reserves on the underlying array so the push_backs below do not reallocate.
  out.get_ref<Json::array_t&>().reserve(rows.size());
  for (std::size_t row : rows) out.push_back(record(row));
  return out;
}

Json CsvTable::records() const {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(rows_.size());
  for (std::size_t row = 0; row < rows_.size(); ++row) out.push_back(record(row));
  return out;
}

CsvWriter::CsvWriter(const fs::path& path) : path_(path) {
  struct stat st {};
  // lstat does not follow a link. A missing path or a regular file gets a temporary-file writer.
  // Anything else, a symbolic link included, is kept in memory and written whole by commit.
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    file_ = std::make_unique<AtomicFileWriter>(path);
  }
  // Leaves room for one chunk plus the row that crosses it, since a flush happens only at a row's
  // end.
  buffer_.reserve(kWriteChunk + 4096);
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::field(std::string_view text) {
  // Puts a comma before every field but the first of a row; the count also tells end_row how many
  // fields the row had.
  if (fields_in_row_++ > 0) buffer_ += ',';
  append_csv_field(buffer_, text);
}

void CsvWriter::end_row() {
  // A row of one empty field would read back as an empty line, which is skipped.
  if (fields_in_row_ == 1 && buffer_.size() == row_start_) buffer_ += "\"\"";
  buffer_ += "\r\n";
  fields_in_row_ = 0;
  // Flushing happens only between rows, and row_start_ is taken after it, so it stays valid when
  // buffer_ was cleared.
  flush_if_full();
  row_start_ = buffer_.size();
}

void CsvWriter::row(std::span<const std::string> fields) {
  for (const auto& f : fields) field(f);
  end_row();
}

void CsvWriter::header(const CsvTable& table) {
  for (std::size_t c = 0; c < table.column_count(); ++c) field(table.column_name(c));
  end_row();
}

void CsvWriter::table_row_fields(const CsvTable& table, std::size_t row) {
  // Example: with a header of 3 columns, a 1-field row writes its field and then two empty ones,
  // while a 5-field row writes all 5.
  std::size_t width = std::max(table.column_count(), table.row_width(row));
  for (std::size_t c = 0; c < width; ++c) field(table.text(row, c));
}

void CsvWriter::table_row(const CsvTable& table, std::size_t row) {
  table_row_fields(table, row);
  end_row();
}

void CsvWriter::flush_if_full() {
  // Without a file (a target that was not missing or regular) nothing is flushed, and the whole
  // output waits in buffer_ for commit.
  if (file_ && buffer_.size() >= kWriteChunk) {
    file_->write(buffer_);
    buffer_.clear();
  }
}

void CsvWriter::commit() {
  if (file_) {
    // The unflushed tail goes out before the temporary file is committed.
    file_->write(buffer_);
    buffer_.clear();
    file_->commit();
  } else {
    write_output_file(path_, buffer_);
  }
}

}  // namespace pavix
