// QR code symbols from libqrencode (in the images module).
#pragma once

#include <string_view>
#include <vector>

namespace pavix {

// A QR code's modules, row by row, `size` x `size`: true for a dark module.
struct QrSymbol {
  int size = 0;
  std::vector<bool> dark;
};

// Encodes the data at error-correction level L in the smallest version that holds it, with the
// encoding modes (numeric, alphanumeric, bytes) chosen per stretch of the text. Throws
// pavix::Error when it cannot (data too long for any version).
QrSymbol encode_qr(std::string_view data);

}  // namespace pavix
