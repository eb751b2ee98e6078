// Work that splits across threads: how many processors there are, and a pool of identical
// workers for the length of one call.
#pragma once

#include <functional>

namespace pavix {

// The processors of this process's affinity mask (at least 1).
unsigned available_processors();

// Runs `worker` on `threads` threads at once (this one among them) and returns when all have
// returned; the workers share out the work themselves. The first exception a worker throws is
// rethrown here once all have finished. When no further thread can be started, fewer run.
void run_workers(unsigned threads, const std::function<void()>& worker);

}  // namespace pavix
