/*
 * Fills 16 bytes from the kernel's getrandom, stamps the version and variant bits into them and
 * prints them as 36-character lower-case UUID text; random_hex cuts its prefix from such a UUID.
 */
#include "util/random_id.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace pavix {
namespace {

void fill_random(unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked, so the loop advances by n until every byte is
    // filled and retries on EINTR.
    ssize_t n = ::getrandom(bytes + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a supported kernel once the pool is ready; fall back anyway.
      std::random_device device;
      for (; done < size; ++done) bytes[done] = static_cast<unsigned char>(device());
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string random_uuid4() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xFF turns into
  // 0x4F and 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

std::string random_hex(std::size_t count) {
  // The first 8 characters come from bytes 0 to 3, before the first dash, so the cap at 8 keeps
  // the result all hex digits.
  return random_uuid4().substr(0, count > 8 ? 8 : count);
}

}  // namespace pavix
