// Fernet tokens (the published format: version byte 0x80, big-endian seconds, a random 16-byte
// IV, AES-128-CBC with PKCS7 padding, HMAC-SHA256 over all of that, URL-safe Base64 with
// padding) written as a stream, so that a file of any size is encrypted in constant memory, and
// the password-derived key they are made with.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pavix::fernet {

// The salt of the password-based key. It is part of the file format: every `.enc` file ever
// written was made with a key derived with it, so it never changes. 24 bytes of ASCII.
inline constexpr std::string_view kPasswordSalt = "pavix-file-encryption-v1";
static_assert(kPasswordSalt.size() == 24);
inline constexpr int kPasswordIterations = 100000;

struct Key {
  std::array<unsigned char, 16> signing{};
  std::array<unsigned char, 16> encryption{};

  // The 32 bytes (signing key, then encryption key) in URL-safe Base64 with padding: the key
  // as Fernet implementations take it.
  std::string to_base64() const;
};

// PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes with kPasswordSalt and kPasswordIterations,
// 32 bytes: the first 16 sign, the last 16 encrypt.
Key derive_key(std::string_view password);

// Where the token text goes, piece by piece; throws to stop.
using Sink = std::function<void(std::string_view)>;

// Reads the open file `in` to its end and writes one Fernet token for its content to `sink`,
// with no line break. The time and IV are the current time and fresh random bytes unless given
// (tests pin them). Throws pavix::Error on a read or library failure.
struct TokenParts {
  std::optional<std::uint64_t> time;
  std::optional<std::array<unsigned char, 16>> iv;
};
void encrypt_to_token(const Key& key, int in, const Sink& sink, const TokenParts& parts = {});

}  // namespace pavix::fernet
