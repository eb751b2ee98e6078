#include "util/digest.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <vector>

#include "util/system_error.hpp"

namespace pavix {
namespace {

// The crypto library is opened the first time a digest is made rather than linked: linked, its
// loading and relocation would slow every start of pavix, most of which compute no digest. The
// pointers take their types from the library's own declarations.
struct CryptoLibrary {
  decltype(&ERR_get_error) get_error = nullptr;
  decltype(&ERR_clear_error) clear_error = nullptr;
  decltype(&ERR_error_string_n) error_string = nullptr;
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  decltype(&EVP_MD_free) md_free = nullptr;
  decltype(&EVP_MD_get_flags) md_flags = nullptr;
  decltype(&EVP_MD_CTX_new) context_new = nullptr;
  decltype(&EVP_MD_CTX_free) context_free = nullptr;
  decltype(&EVP_DigestInit_ex2) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  std::string problem;
};

CryptoLibrary open_crypto_library() {
  CryptoLibrary library;
  void* handle = ::dlopen(PAVIX_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    library.problem = fmt::format("digests need the OpenSSL crypto library ({}): {}",
                                  PAVIX_LIBCRYPTO_SONAME, ::dlerror());
    return library;
  }
  auto resolve = [&](auto& pointer, const char* name) {
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, name));
    if (!pointer && library.problem.empty()) {
      library.problem =
          fmt::format("the OpenSSL crypto library ({}) lacks {}", PAVIX_LIBCRYPTO_SONAME, name);
    }
  };
  resolve(library.get_error, "ERR_get_error");
  resolve(library.clear_error, "ERR_clear_error");
  resolve(library.error_string, "ERR_error_string_n");
  resolve(library.md_fetch, "EVP_MD_fetch");
  resolve(library.md_free, "EVP_MD_free");
  resolve(library.md_flags, "EVP_MD_get_flags");
  resolve(library.context_new, "EVP_MD_CTX_new");
  resolve(library.context_free, "EVP_MD_CTX_free");
  resolve(library.init, "EVP_DigestInit_ex2");
  resolve(library.update, "EVP_DigestUpdate");
  resolve(library.final, "EVP_DigestFinal_ex");
  // The handle stays open for the life of the process.
  return library;
}

// The library, opened once; throws pavix::Error when it cannot be used.
const CryptoLibrary& crypto() {
  static const CryptoLibrary library = open_crypto_library();
  if (!library.problem.empty()) throw Error(library.problem);
  return library;
}

// The library's reason for the last failure, and the error queue left empty.
std::string library_reason() {
  const CryptoLibrary& library = crypto();
  unsigned long code = library.get_error();
  library.clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  library.error_string(code, text, sizeof text);
  return text;
}

void free_md(evp_md_st* md) {
  crypto().md_free(md);
}

void free_context(evp_md_ctx_st* context) {
  crypto().context_free(context);
}

}  // namespace

Digest::Digest(std::string_view algorithm)
    : md_(nullptr, &free_md), context_(nullptr, &free_context) {
  const CryptoLibrary& library = crypto();
  const std::string name(algorithm);
  md_.reset(name.empty() || name.find('\0') != std::string::npos
                ? nullptr
                : library.md_fetch(nullptr, name.c_str(), nullptr));
  if (!md_) {
    library.clear_error();
    throw UnsupportedDigestError(fmt::format("unsupported hash type {}", name));
  }
  // An extendable-output function has no digest length of its own: its "digest" would be
  // whatever length the caller picked, so it is not offered as one.
  if (library.md_flags(md_.get()) & EVP_MD_FLAG_XOF) {
    throw UnsupportedDigestError(fmt::format(
        "{} is an extendable-output function with no fixed digest length; use a digest such "
        "as sha256 or sha512",
        name));
  }
  context_.reset(library.context_new());
  if (!context_) throw Error("cannot create a digest: " + library_reason());
  reset();
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::reset() {
  if (crypto().init(context_.get(), md_.get(), nullptr) != 1) {
    throw Error("cannot start a digest: " + library_reason());
  }
}

void Digest::update(std::string_view bytes) {
  if (crypto().update(context_.get(), bytes.data(), bytes.size()) != 1) {
    throw Error("cannot compute a digest: " + library_reason());
  }
}

std::string Digest::hex_final() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (crypto().final(context_.get(), value, &length) != 1) {
    throw Error("cannot finish a digest: " + library_reason());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(std::size_t{length} * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kHex[value[i] >> 4];
    hex[2 * i + 1] = kHex[value[i] & 0xF];
  }
  reset();
  return hex;
}

UniqueFd open_regular_file(const std::filesystem::path& path, bool sequential) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) throw_system_failure("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_system_failure("read the status of", path, errno);
  if (!S_ISREG(st.st_mode)) throw Error(fmt::format("{} is not a regular file", path.string()));
  if (sequential) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

std::string file_digest(const std::filesystem::path& path, Digest& digest, std::uint64_t limit,
                        std::span<char> buffer) {
  std::vector<char> own;
  if (buffer.size() < kDigestReadBlock) {
    own.resize(kDigestReadBlock);
    buffer = own;
  }
  UniqueFd fd = open_regular_file(path, /*sequential=*/limit > kDigestReadBlock);
  digest.reset();
  std::uint64_t left = limit;
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDigestReadBlock));
    ssize_t n = ::read(fd.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_failure("read", path, errno);
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  return digest.hex_final();
}

std::string file_digest(const std::filesystem::path& path, std::string_view algorithm) {
  Digest digest(algorithm);
  return file_digest(path, digest);
}

}  // namespace pavix
