/*
 * Encrypts everything read from a descriptor into one Fernet token, written out as Base64 text
 * piece by piece. encrypt_to_token builds the 25-byte header and gives it to a Sealer, which runs
 * AES-128-CBC and feeds an HMAC the header first and then each piece of ciphertext. It also gives
 * the header to a Base64Stream, which writes to the caller's Sink. Sealed chunks reach that stream
 * in the order they were made, either on the calling thread or from SealingPipeline's worker.
 */
#include "formats/fernet.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/errors.hpp"
#include "util/system_error.hpp"

namespace pavix::fernet {
namespace {

constexpr unsigned char kVersion = 0x80;
// 1 MiB (1,048,576 bytes) is the most plaintext read at once. Sealed buffers are 64 bytes larger:
// room for the up to 15 extra bytes an update may return, or for the 16-byte last block and the
// 32-byte HMAC.
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(const char* what) {
  throw Error(std::string("encryption failed: ") + what);
}

// '=' padding and every other character pass through unchanged.
char url_safe(char c) {
  c = c == '+' ? '-' : c;
  return c == '/' ? '_' : c;
}

// Standard Base64 from the library, turned URL-safe. The turning goes in blocks of a fixed
// length, which the compiler makes into vector instructions: a character at a time, it cost
// more than the encoding itself.
std::size_t base64_urlsafe(const unsigned char* data, std::size_t size, char* out) {
  // EVP_EncodeBlock pads to whole groups of four characters and appends a NUL that n leaves out,
  // so callers give `out` four characters per started three bytes, plus one.
  const auto n = static_cast<std::size_t>(
      ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, static_cast<int>(size)));
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) out[i + j] = url_safe(out[i + j]);
  }
  for (; i < n; ++i) out[i] = url_safe(out[i]);
  return n;
}

// Base64 of a byte stream, written in whole groups of three bytes as they arrive; the last
// one or two bytes and the padding at the end.
class Base64Stream {
 public:
  explicit Base64Stream(const Sink& sink) : sink_(sink) {}

  void write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      // Bytes are held back until three are together, because the Base64 texts of the pieces join
      // into the Base64 of the whole only when every piece but the last is a multiple of three
      // bytes.
      if (held_ > 0 || size < 3) {
        while (held_ < 3 && size > 0) {
          carry_[held_++] = *data++;
          --size;
        }
        if (held_ == 3) {
          emit(carry_, 3);
          held_ = 0;
        }
        continue;
      }
      // Whole groups go straight from the input, at most 1,048,575 bytes (kChunk / 3 * 3) per
      // emit. For example, 10 bytes with nothing held emit 9, and the tenth byte goes to carry_.
      std::size_t whole = std::min(size - size % 3, kChunk / 3 * 3);
      emit(data, whole);
      data += whole;
      size -= whole;
    }
  }

  void finish() {
    // One or two leftover bytes become four characters ending in '==' or '=', the only padding the
    // token gets.
    if (held_ > 0) emit(carry_, held_);
    held_ = 0;
  }

 private:
  void emit(const unsigned char* data, std::size_t size) {
    // Four characters per started group plus the NUL: 3 bytes need 5, and 1,048,575 bytes need
    // 1,398,101. The buffer only grows, so it is reused across calls.
    const std::size_t room = (size + 2) / 3 * 4 + 1;
    if (text_.size() < room) text_.resize(room);
    std::size_t n = base64_urlsafe(data, size, text_.data());
    sink_(std::string_view(text_.data(), n));
  }

  // Held by reference, so the Sink must outlive the stream.
  const Sink& sink_;
  unsigned char carry_[3]{};
  std::size_t held_ = 0;
  std::vector<char> text_;
};

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { ::EVP_CIPHER_CTX_free(ctx); }
};
struct MacDeleter {
  void operator()(EVP_MAC* mac) const { ::EVP_MAC_free(mac); }
};
struct MacContextDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { ::EVP_MAC_CTX_free(ctx); }
};

// HMAC-SHA256 with the signing key.
class Signer {
 public:
  explicit Signer(const std::array<unsigned char, 16>& key) {
    mac_.reset(::EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac_) fail("HMAC is not available");
    ctx_.reset(::EVP_MAC_CTX_new(mac_.get()));
    if (!ctx_) fail("out of memory");
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (::EVP_MAC_init(ctx_.get(), key.data(), key.size(), params) != 1) fail("HMAC set-up");
  }
  void update(const unsigned char* data, std::size_t size) {
    if (size > 0 && ::EVP_MAC_update(ctx_.get(), data, size) != 1) fail("HMAC");
  }
  std::array<unsigned char, 32> finish() {
    std::array<unsigned char, 32> out{};
    std::size_t n = 0;
    if (::EVP_MAC_final(ctx_.get(), out.data(), &n, out.size()) != 1 || n != out.size())
      fail("HMAC");
    return out;
  }

 private:
  std::unique_ptr<EVP_MAC, MacDeleter> mac_;
  std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> ctx_;
};

std::size_t read_some(int fd, unsigned char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    // Zero means end of file. A read interrupted by a signal is retried, and any other error is
    // thrown.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Error("cannot read the file: " + system_error_text(errno));
  }
}

}  // namespace

std::string Key::to_base64() const {
  unsigned char both[32];
  std::copy(signing.begin(), signing.end(), both);
  std::copy(encryption.begin(), encryption.end(), both + 16);
  char text[45];
  std::size_t n = base64_urlsafe(both, sizeof both, text);
  return std::string(text, n);
}

Key derive_key(std::string_view password) {
  unsigned char derived[32];
  if (::PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(kPasswordSalt.data()),
                          static_cast<int>(kPasswordSalt.size()), kPasswordIterations,
                          ::EVP_sha256(), sizeof derived, derived) != 1) {
    fail("key derivation");
  }
  Key key;
  std::copy(derived, derived + 16, key.signing.begin());
  std::copy(derived + 16, derived + 32, key.encryption.begin());
  ::OPENSSL_cleanse(derived, sizeof derived);
  return key;
}

namespace {

// AES-128-CBC and the HMAC over the ciphertext, chunk by chunk.
class Sealer {
 public:
  Sealer(const Key& key, const unsigned char* header, std::size_t header_size)
      : signer_(key.signing) {
    cipher_.reset(::EVP_CIPHER_CTX_new());
    if (!cipher_ || ::EVP_EncryptInit_ex(cipher_.get(), ::EVP_aes_128_cbc(), nullptr,
                                         key.encryption.data(), header + 9) != 1) {
      fail("cipher set-up");
    }
    // The HMAC takes the 25-byte header before any ciphertext, so it binds the version, time and
    // IV as well as the ciphertext.
    signer_.update(header, header_size);
  }

  // Seals `size` bytes of `plain` into `sealed` (room for size + 16); returns the bytes made.
  std::size_t seal(const unsigned char* plain, std::size_t size, unsigned char* sealed) {
    int out = 0;
    if (::EVP_EncryptUpdate(cipher_.get(), sealed, &out, plain, static_cast<int>(size)) != 1)
      fail("AES");
    // Only the bytes actually produced are signed. CBC keeps a partial block back, so `out` counts
    // whole 16-byte blocks and may differ from `size` by up to 15.
    signer_.update(sealed, static_cast<std::size_t>(out));
    return static_cast<std::size_t>(out);
  }

  // The last, padded block and the HMAC after it (room for 16 + 32); returns the bytes made.
  std::size_t finish(unsigned char* sealed) {
    int out = 0;
    // With padding on (the default), this yields one 16-byte block of the leftover bytes and PKCS7
    // padding.
    if (::EVP_EncryptFinal_ex(cipher_.get(), sealed, &out) != 1) fail("AES");
    signer_.update(sealed, static_cast<std::size_t>(out));
    const std::array<unsigned char, 32> mac = signer_.finish();
    std::copy(mac.begin(), mac.end(), sealed + out);
    return static_cast<std::size_t>(out) + mac.size();
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> cipher_;
  Signer signer_;
};

// One thread after the other: for small files, where a second thread costs more than it saves.
void seal_in_turn(Sealer& sealer, int in, Base64Stream& text) {
  std::vector<unsigned char> plain(kChunk);
  std::vector<unsigned char> sealed(kChunk + 64);
  for (;;) {
    std::size_t n = read_some(in, plain.data(), plain.size());
    if (n == 0) break;
    text.write(sealed.data(), sealer.seal(plain.data(), n, sealed.data()));
  }
  text.write(sealed.data(), sealer.finish(sealed.data()));
}

// Reading and sealing on a worker thread while this thread writes the text: the two halves
// cost about the same, so a large file takes about half the time on two cores. Three chunks in
// flight at most, so memory stays the same whatever the file's size.
class SealingPipeline {
 public:
  SealingPipeline(Sealer& sealer, int in) : sealer_(sealer), in_(in) {
    // Three sealed buffers circulate between free_ and full_. They exist before the worker starts,
    // because it takes from free_ at once.
    for (int i = 0; i < 3; ++i) free_.emplace_back(kChunk + 64);
    worker_ = std::thread([this] { produce(); });
  }
  ~SealingPipeline() {
    {
      std::lock_guard lock(mutex_);
      // Setting stopped_ wakes a worker still waiting for a free buffer, for example after drain
      // threw; join then waits for it to return.
      stopped_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  SealingPipeline(const SealingPipeline&) = delete;
  SealingPipeline& operator=(const SealingPipeline&) = delete;

  void drain(Base64Stream& text) {
    for (;;) {
      Piece piece;
      {
        std::unique_lock lock(mutex_);
        // Queued pieces are taken before a stored failure is rethrown, so ciphertext that is
        // already sealed still goes out first.
        changed_.wait(lock, [&] { return !full_.empty() || failure_; });
        if (full_.empty()) std::rethrow_exception(failure_);
        piece = std::move(full_.front());
        full_.pop_front();
      }
      // Written outside the lock, so the worker reads and seals the next chunk meanwhile.
      text.write(piece.data.data(), piece.size);
      const bool last = piece.last;
      {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(piece.data));
      }
      changed_.notify_all();
      if (last) return;
    }
  }

 private:
  struct Piece {
    std::vector<unsigned char> data;
    std::size_t size = 0;
    bool last = false;
  };

  void produce() {
    try {
      std::vector<unsigned char> plain(kChunk);
      for (bool last = false; !last;) {
        std::vector<unsigned char> sealed;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !free_.empty() || stopped_; });
          if (stopped_) return;
          sealed = std::move(free_.front());
          free_.pop_front();
        }
        const std::size_t n = read_some(in_, plain.data(), plain.size());
        // A read of zero bytes ends the input: that round calls finish instead of seal, producing
        // the padded block and the HMAC, and the loop stops.
        last = n == 0;
        const std::size_t size =
            last ? sealer_.finish(sealed.data()) : sealer_.seal(plain.data(), n, sealed.data());
        {
          std::lock_guard lock(mutex_);
          // Pieces queue in the order made, so the text keeps the order of the ciphertext.
          full_.push_back(Piece{std::move(sealed), size, last});
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        // A read error or failed library call is stored so that drain rethrows it on the calling
        // thread.
        failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  Sealer& sealer_;
  int in_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> free_;
  std::deque<Piece> full_;
  std::exception_ptr failure_;
  bool stopped_ = false;
  std::thread worker_;
};

}  // namespace

void encrypt_to_token(const Key& key, int in, const Sink& sink, const TokenParts& parts) {
  // The header: version, time, IV.
  unsigned char header[1 + 8 + 16];
  header[0] = kVersion;
  const std::uint64_t time = parts.time.value_or(static_cast<std::uint64_t>(std::time(nullptr)));
  // Big-endian, with i = 0 taking the top byte. A time of 258 (0x0102) leaves header[7] = 1,
  // header[8] = 2 and the other time bytes 0.
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(time >> (56 - 8 * i));
  unsigned char* iv = header + 9;
  if (parts.iv) {
    std::copy(parts.iv->begin(), parts.iv->end(), iv);
  } else if (::RAND_bytes(iv, 16) != 1) {
    fail("no random bytes");
  }

  // Built only once the IV is in place, because the Sealer reads the IV from the header.
  Sealer sealer(key, header, sizeof header);
  Base64Stream text(sink);
  // The header goes through the same Base64 stream as the ciphertext, making up the token's first
  // 25 bytes.
  text.write(header, sizeof header);
  struct stat st {};
  // Only a regular file of at least 2,097,152 bytes (two chunks) uses the worker thread. Pipes,
  // smaller files and a failing fstat are sealed on this thread.
  if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) >= 2 * kChunk) {
    SealingPipeline pipeline(sealer, in);
    pipeline.drain(text);
  } else {
    seal_in_turn(sealer, in, text);
  }
  // Writes out, with padding, the one or two bytes the stream may still hold after the HMAC.
  text.finish();
}

}  // namespace pavix::fernet
