/*
 * Spreads numbered bands over a pool of threads and the calling thread. run() publishes the
 * function and count under the mutex, raises the generation to wake the workers, then takes bands
 * through the same work() loop as they do. Each band is claimed under that mutex, which is
 * released while the band runs.
 */
#include "runtime/display/BandWorkers.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rt {

int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

struct BandWorkers::Impl {
  std::mutex turn;  // one run at a time
  std::mutex mutex;
  std::condition_variable wake, finished;
  std::vector<std::thread> threads;
  bool stopping = false;
  std::uint64_t generation = 0;
  const std::function<void(int)>* fn = nullptr;
  int count = 0, next = 0, done = 0;
  std::exception_ptr error;

  // Takes bands until none is left.
  void work(std::unique_lock<std::mutex>& lock) {
    while (next < count) {
      int i = next++;
      lock.unlock();
      std::exception_ptr thrown;
      try {
        (*fn)(i);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      // A throwing band still counts as done and the rest still run; otherwise the wait in run()
      // would never end.
      if (thrown && !error) error = thrown;
      if (++done == count) finished.notify_all();
    }
  }

  void loop() {
    std::unique_lock lock(mutex);
    std::uint64_t seen = 0;
    for (;;) {
      // Comparing generations ignores spurious wakeups and catches a run published before this
      // thread began to wait.
      wake.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      work(lock);
    }
  }
};

BandWorkers::BandWorkers(int threads) : _threads(std::max(1, threads)), _impl(std::make_unique<Impl>()) {}

BandWorkers::~BandWorkers() {
  {
    // Set under the mutex, so a worker between its check and its sleep can't miss the wakeup.
    std::lock_guard lock(_impl->mutex);
    _impl->stopping = true;
  }
  _impl->wake.notify_all();
  for (auto& t : _impl->threads) t.join();
}

BandWorkers& BandWorkers::instance() {
  static BandWorkers workers(usableCpus());
  return workers;
}

void BandWorkers::run(int count, const std::function<void(int)>& fn) {
  if (count <= 0) return;
  Impl& m = *_impl;
  std::lock_guard turn(m.turn);
  std::unique_lock lock(m.mutex);
  if (count > 1 && m.threads.empty()) {
    // Counts from 1 because the caller draws too: _threads of 4 starts three workers.
    for (int i = 1; i < _threads; ++i) m.threads.emplace_back([&m] { m.loop(); });
  }
  m.fn = &fn;
  m.count = count;
  m.next = 0;
  m.done = 0;
  m.error = nullptr;
  if (count > 1) {
    ++m.generation;
    m.wake.notify_all();
  }
  m.work(lock);
  m.finished.wait(lock, [&] { return m.done == m.count; });
  m.fn = nullptr;
  // A worker waking late, say with next at 3, finds 3 < 0 false and never touches the cleared fn.
  m.count = 0;
  if (std::exception_ptr error = std::exchange(m.error, nullptr)) std::rethrow_exception(error);
}

}  // namespace rt
