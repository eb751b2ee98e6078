#include "formats/qr_code.hpp"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "util/errors.hpp"

namespace pavix {

QrSymbol encode_qr(std::string_view data) {
  if (data.empty()) throw Error("there is no data to encode");
  const std::string text(data);
  errno = 0;
  // Version 0 is the smallest that holds the data. Text with a NUL byte in it is encoded as bytes
  // whole; other text in the mix of modes that takes the fewest modules.
  QRcode* raw =
      std::memchr(text.data(), '\0', text.size()) != nullptr
          ? QRcode_encodeData(static_cast<int>(text.size()),
                              reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_L)
          : QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!raw) {
    if (errno == ERANGE) {
      throw Error(fmt::format("the data is too long for a QR code ({} bytes)", text.size()));
    }
    throw Error(
        fmt::format("the QR code encoder failed: {}", std::strerror(errno != 0 ? errno : EINVAL)));
  }
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(raw, &QRcode_free);
  QrSymbol symbol;
  symbol.size = code->width;
  symbol.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
  return symbol;
}

}  // namespace pavix
