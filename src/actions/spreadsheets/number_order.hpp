// One total order for numbers read out of data, so that sorting and quantile positions never
// meet the undefined behaviour of comparing NaN: NaN sorts after every other number.
#pragma once

#include <cmath>

namespace pavix {

inline bool number_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace pavix
