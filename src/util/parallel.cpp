#include "util/parallel.hpp"

#include <sched.h>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pavix {

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

void run_workers(unsigned threads, const std::function<void()>& worker) {
  std::mutex mutex;
  std::exception_ptr first_error;
  auto guarded = [&] {
    try {
      worker();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!first_error) first_error = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      started.emplace_back(guarded);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones running share the work
    }
  }
  guarded();
  for (auto& thread : started) thread.join();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace pavix
