#include "formats/fernet.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include "util/errors.hpp"
#include "util/system_error.hpp"

namespace pavix::fernet {
namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(const char* what) {
  throw Error(std::string("encryption failed: ") + what);
}

// Standard Base64 from the library, turned URL-safe.
std::size_t base64_urlsafe(const unsigned char* data, std::size_t size, char* out) {
  int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, static_cast<int>(size));
  for (int i = 0; i < n; ++i) {
    if (out[i] == '+') out[i] = '-';
    if (out[i] == '/') out[i] = '_';
  }
  return static_cast<std::size_t>(n);
}

// Base64 of a byte stream, written in whole groups of three bytes as they arrive; the last
// one or two bytes and the padding at the end.
class Base64Stream {
 public:
  explicit Base64Stream(const Sink& sink) : sink_(sink) {}

  void write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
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
      std::size_t whole = std::min(size - size % 3, kChunk / 3 * 3);
      emit(data, whole);
      data += whole;
      size -= whole;
    }
  }

  void finish() {
    if (held_ > 0) emit(carry_, held_);
    held_ = 0;
  }

 private:
  void emit(const unsigned char* data, std::size_t size) {
    text_.resize((size + 2) / 3 * 4 + 1);
    std::size_t n = base64_urlsafe(data, size, text_.data());
    sink_(std::string_view(text_.data(), n));
  }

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

void encrypt_to_token(const Key& key, int in, const Sink& sink, const TokenParts& parts) {
  // The header: version, time, IV.
  unsigned char header[1 + 8 + 16];
  header[0] = kVersion;
  const std::uint64_t time = parts.time.value_or(static_cast<std::uint64_t>(std::time(nullptr)));
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(time >> (56 - 8 * i));
  unsigned char* iv = header + 9;
  if (parts.iv) {
    std::copy(parts.iv->begin(), parts.iv->end(), iv);
  } else if (::RAND_bytes(iv, 16) != 1) {
    fail("no random bytes");
  }

  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> cipher(::EVP_CIPHER_CTX_new());
  if (!cipher || ::EVP_EncryptInit_ex(cipher.get(), ::EVP_aes_128_cbc(), nullptr,
                                      key.encryption.data(), iv) != 1) {
    fail("cipher set-up");
  }
  Signer signer(key.signing);
  Base64Stream text(sink);
  signer.update(header, sizeof header);
  text.write(header, sizeof header);

  std::vector<unsigned char> plain(kChunk);
  std::vector<unsigned char> sealed(kChunk + 16);
  for (;;) {
    std::size_t n = read_some(in, plain.data(), plain.size());
    if (n == 0) break;
    int out = 0;
    if (::EVP_EncryptUpdate(cipher.get(), sealed.data(), &out, plain.data(), static_cast<int>(n)) !=
        1) {
      fail("AES");
    }
    signer.update(sealed.data(), static_cast<std::size_t>(out));
    text.write(sealed.data(), static_cast<std::size_t>(out));
  }
  int out = 0;
  if (::EVP_EncryptFinal_ex(cipher.get(), sealed.data(), &out) != 1) fail("AES");
  signer.update(sealed.data(), static_cast<std::size_t>(out));
  text.write(sealed.data(), static_cast<std::size_t>(out));
  const std::array<unsigned char, 32> mac = signer.finish();
  text.write(mac.data(), mac.size());
  text.finish();
}

}  // namespace pavix::fernet
