// Work done on several threads and taken strictly in order: workers produce the outcome of each
// index, the calling thread consumes them one after another in index order, so what it prints,
// logs and writes is the same as in a plain loop. Each worker is made on its own thread
// (expensive per-thread state, such as a recognition engine, is set up in parallel and reused
// for every index that worker takes).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "util/parallel.hpp"

namespace pavix {

// Calls a task made by `make_worker` for every index in [0, count) on up to `workers` threads
// (0: one per available processor; never more than `count`) and hands each outcome to `consume`
// on the calling thread, in index order. Workers stay at most a few indices ahead of the
// consumer, so only a bounded number of outcomes is held. The first exception of a worker (its
// making included) or of `consume` stops the work and is rethrown here once every thread has
// ended.
template <typename Outcome>
void parallel_in_order(std::size_t count,
                       const std::function<std::function<Outcome(std::size_t)>()>& make_worker,
                       const std::function<void(std::size_t, Outcome&)>& consume,
                       unsigned workers = 0) {
  if (count == 0) return;
  if (workers == 0) workers = available_processors();
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
  if (workers <= 1) {
    std::function<Outcome(std::size_t)> task = make_worker();
    for (std::size_t i = 0; i < count; ++i) {
      Outcome outcome = task(i);
      consume(i, outcome);
    }
    return;
  }

  const std::size_t window = std::size_t{workers} * 4;
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable space;
  std::vector<std::optional<Outcome>> slots(count);
  std::size_t next_claim = 0;
  std::size_t consumed = 0;
  bool stop = false;
  std::exception_ptr worker_error;

  auto work = [&] {
    try {
      std::function<Outcome(std::size_t)> task = make_worker();
      for (;;) {
        std::size_t index;
        {
          std::unique_lock lock(mutex);
          space.wait(lock,
                     [&] { return stop || next_claim >= count || next_claim < consumed + window; });
          if (stop || next_claim >= count) return;
          index = next_claim++;
        }
        Outcome outcome = task(index);
        {
          std::lock_guard lock(mutex);
          slots[index] = std::move(outcome);
        }
        ready.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        if (!worker_error) worker_error = std::current_exception();
        stop = true;
      }
      ready.notify_all();
      space.notify_all();
    }
  };

  std::vector<std::thread> threads;
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to spare: whatever started carries on; with none, work in this thread.
    if (threads.empty()) return parallel_in_order<Outcome>(count, make_worker, consume, 1);
  }
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    space.notify_all();
    for (auto& thread : threads) thread.join();
  };
  try {
    for (std::size_t i = 0; i < count; ++i) {
      Outcome outcome;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return slots[i].has_value() || worker_error; });
        if (!slots[i].has_value()) break;
        outcome = std::move(*slots[i]);
        slots[i].reset();
        consumed = i + 1;
      }
      space.notify_all();
      consume(i, outcome);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (worker_error) std::rethrow_exception(worker_error);
}

}  // namespace pavix
