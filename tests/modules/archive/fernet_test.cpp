// Fernet tokens against the format's published test vector and against an independent
// implementation (python3-cryptography), across the sizes where streaming could go wrong.
#include "formats/fernet.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/action_test.hpp"
#include "support/temp_home.hpp"
#include "util/errors.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_python;
using testing::write_text;

// Reads the 64 hex digits two at a time. The first 16 bytes become the signing key and the last 16
// the encryption key.
fernet::Key key_from_hex(const std::string& hex) {
  fernet::Key key;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned char byte = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    (i < 16 ? key.signing[i] : key.encryption[i - 16]) = byte;
  }
  return key;
}

// Collects the pieces given to the sink, in order, into one token string. Default parts leave the
// time and IV to the encryptor, so such tokens vary from call to call.
std::string token_of(const fernet::Key& key, const fs::path& file,
                     const fernet::TokenParts& parts = {}) {
  UniqueFd in(::open(file.c_str(), O_RDONLY));
  std::string token;
  fernet::encrypt_to_token(
      key, in.get(), [&](std::string_view piece) { token += piece; }, parts);
  return token;
}

// The independent check derives the key from the password (argv 1) and salt (argv 2) with
// PBKDF2-HMAC-SHA256 at 100000 iterations to 32 bytes. It decrypts the token file and prints the
// key, whether the plaintext equals the original file, and its size.
const char* kDecrypt = R"PY(
import base64, hashlib, json, sys
from cryptography.fernet import Fernet
key = base64.urlsafe_b64encode(hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), sys.argv[2].encode(), 100000, 32))
plain = Fernet(key).decrypt(open(sys.argv[3], "rb").read())
print(json.dumps({"key": key.decode(), "same": plain == open(sys.argv[4], "rb").read(), "size": len(plain)}))
)PY";

TEST(Fernet, MatchesThePublishedTestVector) {
  testing::TempHome home;
  write_text(home.path() / "src", "hello");
  // The key "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=", 1985-10-26T01:20:00-07:00, IV 0..15.
  const fernet::Key key =
      key_from_hex("730ff4c7af3d46923e8ed451ee813c87f790b0a226bc96a92de49b5e9c05e1ee");
  EXPECT_EQ(key.to_base64(), "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
  // A fixed time and IV make the token deterministic, so it can be compared byte for byte.
  fernet::TokenParts parts;
  parts.time = 499162800;
  parts.iv = std::array<unsigned char, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(token_of(key, home.path() / "src", parts),
            "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7Jcb"
            "mrR64jVmpU4IwqDA==");
}

TEST(Fernet, SaltIsTheFixedTwentyFourByteConstant) {
  EXPECT_EQ(fernet::kPasswordSalt, "pavix-file-encryption-v1");
  EXPECT_EQ(fernet::kPasswordIterations, 100000);
}

// Sizes around the AES block, the Base64 group and the 1 MiB read chunk.
TEST(Fernet, TokensOfEverySizeDecryptWithAnIndependentImplementation) {
  testing::TempHome home;
  const std::string password = "pässwörd 🔑";
  const fernet::Key key = fernet::derive_key(password);
  for (std::size_t size : {0u, 1u, 2u, 15u, 16u, 17u, 1048575u, 1048576u, 1048577u, 3145731u}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // (i * 7919) >> 3 truncated to a char gives varied bytes, zero among them. For i = 1 it is
    // 989, stored as 221.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    write_text(home.path() / "plain", content);
    const std::string token = token_of(key, home.path() / "plain");
    // Every token must use only the URL-safe Base64 alphabet and '=' padding.
    EXPECT_EQ(token.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos);
    write_text(home.path() / "token", token);
    Json check =
        run_python(kDecrypt, {password, std::string(fernet::kPasswordSalt),
                              (home.path() / "token").string(), (home.path() / "plain").string()});
    EXPECT_EQ(check["key"], key.to_base64());
    EXPECT_EQ(check["size"], size);
    EXPECT_EQ(check["same"], true);
  }
}

TEST(Fernet, EachTokenHasItsOwnIv) {
  testing::TempHome home;
  write_text(home.path() / "plain", "same content");
  const fernet::Key key = fernet::derive_key("pw");
  // With no parts given, two tokens of the same file under the same key must differ.
  EXPECT_NE(token_of(key, home.path() / "plain"), token_of(key, home.path() / "plain"));
}

// A sink that gives up (a full disk) stops the token at once, on both the small-file path and
// the large-file one that reads ahead on a second thread.
TEST(Fernet, AFailingSinkStopsTheToken) {
  testing::TempHome home;
  const fernet::Key key = fernet::derive_key("pw");
  // 8u << 20 is 8388608 bytes, far past the 1 MiB read chunk, while 1000 bytes stays within one
  // chunk.
  for (std::size_t size : {1000u, 8u << 20}) {
    SCOPED_TRACE(size);
    write_text(home.path() / "plain", std::string(size, 'x'));
    UniqueFd in(::open((home.path() / "plain").c_str(), O_RDONLY));
    std::size_t pieces = 0;
    EXPECT_THROW(fernet::encrypt_to_token(key, in.get(),
                                          [&](std::string_view) {
                                            if (++pieces == 2) throw Error("disk full");
                                          }),
                 Error);
    // The count stays at 2, so no further piece reached the sink after it threw.
    EXPECT_EQ(pieces, 2u);
  }
}

}  // namespace
}  // namespace pavix
