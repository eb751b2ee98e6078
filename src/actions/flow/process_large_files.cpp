// process_large_files: one UTF-8 text file read in chunks of a fixed number of characters,
// with universal line ends, optionally copied to an output file.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>

#include "actions/common/path_helpers.hpp"
#include "actions/flow/flow_actions.hpp"
#include "util/atomic_file.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Megabytes here are mebibytes: 1.5 MB is 1,572,864 bytes.
constexpr double kBytesPerMb = 1048576.0;
// Bytes asked for per read call (1 MiB), independent of the chunk size.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes at the end of `block` begin a sequence that the next block completes.
std::size_t incomplete_tail(std::string_view block) {
  const std::size_t size = block.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
    const auto byte = static_cast<unsigned char>(block[size - back]);
    if (is_continuation(byte)) continue;
    // Walks back over continuation bytes, at most four bytes in all, to the lead byte and compares
    // the length it announces with the bytes present. Example: a three-byte lead plus one
    // continuation gives back 2 and length 3, so 2 bytes are held back; with all three present it
    // returns 0. An invalid lead counts as length 1 and is left for validation.
    std::size_t length = byte < 0x80    ? 1
                         : byte >= 0xF0 ? 4
                         : byte >= 0xE0 ? 3
                         : byte >= 0xC0 ? 2
                                        : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Reads the text, turns CR LF and lone CR into LF, and counts characters into chunks: each
// complete chunk (and the last, shorter one) is reported with its size in UTF-8 bytes. The text
// as read goes to `sink`. Throws pavix::Error for a read error or text that is not UTF-8.
class ChunkReader {
 public:
  ChunkReader(std::size_t chunk_characters, std::function<void(std::string_view)> sink,
              std::function<void(std::size_t)> on_chunk)
      : chunk_characters_(chunk_characters),
        sink_(std::move(sink)),
        on_chunk_(std::move(on_chunk)) {}

  // Each read is prefixed with the bytes held back from the one before, so a character split
  // between reads is validated and counted whole. offset counts the bytes already validated, so an
  // error message names roughly where the bad text starts.
  void read_all(int fd, const fs::path& path) {
    std::string block;
    std::string carry;
    std::size_t offset = 0;
    std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    for (;;) {
      ssize_t n = ::read(fd, buffer.get(), kReadBlock);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_system_failure("read", path, errno);
      }
      if (n == 0) break;
      block.assign(carry);
      block.append(buffer.get(), static_cast<std::size_t>(n));
      const std::size_t tail = incomplete_tail(block);
      carry.assign(block, block.size() - tail, tail);
      block.resize(block.size() - tail);
      if (!is_valid_utf8(block)) {
        throw Error(fmt::format("'utf-8' codec can't decode the text of {} near byte {}",
                                path.string(), offset));
      }
      offset += block.size();
      feed(block);
    }
    // Bytes still held back at end of file mean the text stops mid-character.
    if (!carry.empty()) {
      throw Error(fmt::format(
          "'utf-8' codec can't decode the text of {}: it ends inside a character", path.string()));
    }
    // Reports the chunk still open at the end, whether full or shorter; an empty file reports
    // none.
    if (characters_ > 0) on_chunk_(chunk_bytes_);
  }

 private:
  // after_cr_ survives between blocks, so a CR LF split across two reads still becomes one LF.
  // Text that close_chunk already sent is not sent again.
  void feed(std::string_view block) {
    translated_.clear();
    for (char c : block) {
      if (after_cr_ && c == '\n') {  // the LF of a CR LF, already written as LF
        after_cr_ = false;
        continue;
      }
      after_cr_ = c == '\r';
      if (after_cr_) c = '\n';
      if (!is_continuation(static_cast<unsigned char>(c))) {
        // A chunk closes only when the next character starts, so its bytes include every
        // continuation byte of its last character. Example: chunk size 2 and text "abc" report 2
        // bytes when c arrives, then 1 byte at the end.
        if (characters_ == chunk_characters_) close_chunk();
        ++characters_;
      }
      ++chunk_bytes_;
      translated_.push_back(c);
    }
    sink_(translated_);
  }

  // Sends the text translated so far to the sink before reporting the count, so the output keeps
  // the input's order.
  void close_chunk() {
    sink_(translated_);
    translated_.clear();
    on_chunk_(chunk_bytes_);
    characters_ = 0;
    chunk_bytes_ = 0;
  }

  std::size_t chunk_characters_;
  std::function<void(std::string_view)> sink_;
  std::function<void(std::size_t)> on_chunk_;
  std::string translated_;
  std::size_t characters_ = 0;
  std::size_t chunk_bytes_ = 0;
  bool after_cr_ = false;
};

// fs::equivalent gives false, with ec set, when either path does not exist, such as an output not
// yet created.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

}  // namespace

ActionResult actions::process_large_files(const ActionSettings& settings, ActionContext&,
                                          StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::string operation = settings.get_string("operation");
  const Json chunk_value = settings.get("chunk_size_mb", Json(100));
  const double chunk_mb = settings.get_number("chunk_size_mb", 100);
  const std::string output_text = settings.get_string("output_file");
  if (input_text.empty() || operation.empty()) {
    return ActionResult::failure("input_file and operation are required");
  }
  // The last test rejects chunks under one byte: chunk_size_mb 0.0000001 gives about 0.1 and fails
  // instead of making a chunk of zero characters.
  if (!(chunk_mb > 0) || !std::isfinite(chunk_mb) || chunk_mb * kBytesPerMb < 1) {
    return ActionResult::failure(
        fmt::format("chunk_size_mb must be a number above 0 (got {})", display_form(chunk_value)));
  }

  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec))
    return ActionResult::failure("File does not exist: " + input.string());
  const fs::path output = output_text.empty() ? fs::path() : resolve_path(output_text);
  // The plain path comparison catches the same path when equivalent cannot decide.
  if (!output.empty() && (same_file(input, output) || output == input)) {
    return ActionResult::failure(fmt::format(
        "Failed to process large file: the output file {} is the input file", output.string()));
  }

  // A size of 0, from a non-regular file or a failed query, makes the progress line show 100
  // percent.
  const std::uintmax_t size = fs::is_regular_file(input, ec) ? fs::file_size(input, ec) : 0;
  const double size_mb = static_cast<double>(size) / kBytesPerMb;
  print_line("\n  📊 Large File Processor");
  print_line(fmt::format("  File size: {:.2f} MB", size_mb));
  print_line(fmt::format("  Chunk size: {} MB\n", display_form(chunk_value)));

  try {
    UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw_system_failure("read", input, errno);
    // The output is replaced only once the whole text is through: a failure leaves it as it was.
    std::unique_ptr<AtomicFileWriter> writer;
    if (!output.empty()) {
      // Missing parent folders of the output are created first; a failure here is caught below
      // like any other.
      if (output.has_parent_path()) fs::create_directories(output.parent_path());
      writer = std::make_unique<AtomicFileWriter>(output);
    }
    std::size_t processed = 0;
    // The character count per chunk is the megabyte figure converted to bytes and truncated: 1.5
    // gives 1,572,864 characters.
    ChunkReader reader(
        static_cast<std::size_t>(chunk_mb * kBytesPerMb),
        [&](std::string_view text) {
          if (writer && !text.empty()) writer->write(text);
        },
        [&](std::size_t chunk_bytes) {
          processed += chunk_bytes;
          const double percent =
              size > 0 ? static_cast<double>(processed) / static_cast<double>(size) * 100 : 100.0;
          print_line(fmt::format("  Progress: {:.1f}%", percent));
        });
    reader.read_all(fd.get(), input);
    // commit replaces the output only after read_all has returned; an exception before it leaves
    // the writer uncommitted.
    if (writer) writer->commit();
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Failed to process large file: {}", e.what()));
  }

  Json data = Json::object();
  data["file_size_mb"] = size_mb;
  // Estimated from the byte size rather than counted: a 250 MB file with 100 MB chunks gives 3,
  // and an empty file gives 1.
  data["chunks_processed"] = static_cast<std::int64_t>(std::floor(size_mb / chunk_mb)) + 1;
  return ActionResult::ok(fmt::format("Processed large file ({:.2f} MB)", size_mb),
                          std::move(data));
}

}  // namespace pavix
