// Splitting independent work over the processors: each index handled once, by whichever worker
// is free, with results kept by index so that the outcome is the same as a plain loop's.
#pragma once

#include <cstddef>
#include <functional>

namespace pavix {

// The processors this process may run on (at least 1).
unsigned available_processors();

// What one worker does with an index; each worker gets its own (and so its own buffers).
using IndexTask = std::function<void(std::size_t index)>;

// Calls a task made by `make_worker` for every index in [0, count), on up to `workers` threads
// (0: one per available processor), never more threads than indices; with one, in the calling
// thread. Returns when every index is done. When a task throws, the workers stop taking new
// indices and the first exception is rethrown here.
void parallel_for(std::size_t count, const std::function<IndexTask()>& make_worker,
                  unsigned workers = 0);

}  // namespace pavix
