// Named points at which the crash tests kill the process, to prove that a run killed there
// loses and doubles nothing. PAVIX_TEST_ABORT_AT, read once, names one point as "<name>" or
// "<name>:<n>" (the n-th time the point is reached, counted from 1); the process then sends
// itself SIGKILL, exactly as a kill -9 from outside would end it, or the signal that
// PAVIX_TEST_ABORT_SIGNAL names ("INT", "TERM"), exactly as Ctrl-C or a kill would interrupt it
// there. Without the variable a point costs one comparison.
#pragma once

#include <string_view>

namespace pavix {

void crash_point(std::string_view name);

}  // namespace pavix
