// Splitting independent work over the processors: how many there are, a pool of identical
// workers for the length of one call, and a loop over indices shared out among such workers.
#pragma once

#include <cstddef>
#include <functional>

namespace pavix {

// The processors this process may run on (its affinity mask; at least 1).
unsigned available_processors();

// Runs `worker` on `threads` threads at once (this one among them) and returns when all have
// returned; the workers share out the work themselves. The first exception a worker throws is
// rethrown here once all have finished. When no further thread can be started, fewer run.
void run_workers(unsigned threads, const std::function<void()>& worker);

// What one worker does with an index; each worker gets its own (and so its own buffers).
using IndexTask = std::function<void(std::size_t index)>;

// Calls a task made by `make_worker` for every index in [0, count), on up to `workers` threads
// (0: one per available processor), never more threads than indices; with one, in the calling
// thread. Returns when every index is done, with results kept by index so that the outcome is
// the same as a plain loop's. When a task throws, the workers stop taking new indices and the
// first exception is rethrown here.
void parallel_for(std::size_t count, const std::function<IndexTask()>& make_worker,
                  unsigned workers = 0);

// parallel_for of `work` over [0, count), with `report` called for every index in index order,
// one at a time, as soon as that index and all before it are done: what is printed or logged
// follows the input's order while the work is shared out. `report` is not called for the indices
// after one whose work threw.
void parallel_for_in_order(std::size_t count, const std::function<void(std::size_t)>& work,
                           const std::function<void(std::size_t)>& report, unsigned workers = 0);

}  // namespace pavix
