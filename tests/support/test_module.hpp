// The named functions of the tests' own module (testmod), declared once for the module and the
// tests that call it.
#pragma once

#include "engine/module_abi.hpp"

namespace pavix::testing {

inline constexpr ModuleFunction<int(int, int)> kAddNumbers{"testmod", "add_numbers"};
inline constexpr ModuleFunction<int()> kMissingFunction{"testmod", "nope"};

}  // namespace pavix::testing
