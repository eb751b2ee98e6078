// Sizes as the file actions report them: bytes divided by 1048576, called MB.
#pragma once

#include <cmath>

namespace pavix {

inline double megabytes(double bytes) {
  return bytes / 1048576.0;
}

// MB rounded to two decimals, as result data carries them (a saved size may be negative).
inline double rounded_megabytes(double bytes) {
  return std::round(megabytes(bytes) * 100.0) / 100.0;
}

}  // namespace pavix
