// Message digests (OpenSSL EVP) of bytes and of files, read in large blocks so that a file of
// any size takes a fixed amount of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/errors.hpp"
#include "util/unique_fd.hpp"

struct evp_md_st;
struct evp_md_ctx_st;

namespace pavix {

// An algorithm name the digest facility does not know, or one whose output has no fixed length
// (SHAKE128, SHAKE256).
struct UnsupportedDigestError : Error {
  using Error::Error;
};

// One digest in progress. Names are the digest facility's ("md5", "sha1", "sha256", "sha512",
// "sha3-256", "blake2b512", ...), matched without regard to case.
class Digest {
 public:
  // Throws UnsupportedDigestError.
  explicit Digest(std::string_view algorithm);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  // Drops whatever was given so far.
  void reset();
  void update(std::string_view bytes);
  // The digest of everything given, in lower-case hex; the object starts over afterwards.
  std::string hex_final();

 private:
  std::unique_ptr<evp_md_st, void (*)(evp_md_st*)> md_;
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

// The block in which files are read for their digests.
inline constexpr std::size_t kDigestReadBlock = std::size_t{128} * 1024;

// Opens a file for reading without waiting on it: a FIFO, a device or a folder (also behind a
// symbolic link) is refused with "<path> is not a regular file". `sequential` tells the kernel
// that the whole file will be read in order (worth it only beyond a block). Throws pavix::Error.
UniqueFd open_regular_file(const std::filesystem::path& path, bool sequential = true);

// The lower-case hex digest of the file's first `limit` bytes (all of it by default), read in
// blocks of kDigestReadBlock through `buffer` when given (at least that large), else through
// its own. The digest starts over first. Throws pavix::Error naming the path.
std::string file_digest(const std::filesystem::path& path, Digest& digest,
                        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                        std::span<char> buffer = {});

// The whole file's digest by algorithm name. Throws UnsupportedDigestError for the name,
// pavix::Error naming the path for the file.
std::string file_digest(const std::filesystem::path& path, std::string_view algorithm);

}  // namespace pavix
