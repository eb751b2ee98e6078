// Digests of bytes and of files: the known values of each algorithm, files read in blocks checked
// against sha256sum, the head of a file, and the names and files that are refused.
#include "util/digest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "support/temp_home.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;

std::string digest_of(std::string_view algorithm, std::string_view bytes) {
  Digest digest(algorithm);
  digest.update(bytes);
  return digest.hex_final();
}

TEST(DigestTest, KnownValuesOfEachAlgorithm) {
  struct Case {
    const char* algorithm;
    const char* abc;
  };
  const Case cases[] = {
      {"md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
       "feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest_of(c.algorithm, "abc"), c.abc) << c.algorithm;
  }
  // The object starts over after each digest.
  Digest md5("md5");
  md5.update("abc");
  EXPECT_EQ(md5.hex_final(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5.hex_final(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestTest, NamesWithoutAFixedLengthDigestAreRefused) {
  for (const char* name : {"shake128", "SHAKE256", "no-such-digest", "", "md5\n"}) {
    EXPECT_THROW(Digest{name}, UnsupportedDigestError) << name;
  }
  try {
    Digest digest("whirlpool-ish");
    ADD_FAILURE();
  } catch (const UnsupportedDigestError& e) {
    EXPECT_STREQ(e.what(), "unsupported hash type whirlpool-ish");
  }
}

TEST(DigestTest, FilesAcrossManyBlocksMatchSha256sum) {
  testing::TempHome home;
  std::mt19937 random(42);
  // Sizes around the read block, so that a last partial block and an exact multiple both occur.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kDigestReadBlock - 1, kDigestReadBlock,
                           kDigestReadBlock * 3 + 17}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    fs::path file = home.path() / ("data_" + std::to_string(size));
    testing::write_text(file, bytes);
    ProcessResult oracle = run_process({"/usr/bin/sha256sum", file.string()});
    ASSERT_EQ(oracle.exit_code, 0);
    EXPECT_EQ(file_digest(file, "sha256"), oracle.out.substr(0, 64)) << size;

    // The head only: the digest of the first bytes.
    Digest md5("md5");
    EXPECT_EQ(file_digest(file, md5, 1024), digest_of("md5", bytes.substr(0, 1024))) << size;
  }
}

TEST(DigestTest, OnlyRegularFilesAreRead) {
  testing::TempHome home;
  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A named pipe with no writer would block a plain open and read for ever.
  try {
    file_digest(fifo, "md5");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), fifo.string() + " is not a regular file");
  }
  EXPECT_THROW(file_digest(home.path(), "md5"), Error);
  EXPECT_THROW(file_digest(home.path() / "missing", "md5"), Error);
}

}  // namespace
}  // namespace pavix
