/*
 * Jobs wait in one lane per key: trySubmit() fills the lanes, and the worker threads empty them
 * through next(). _mutex guards the lanes and counters; jobs and displaced callbacks run outside
 * it, onAccepted inside. A lane lives while it has work queued or running, and close() returns
 * once the workers have drained them all.
 */
#include "server/WorkPool.hpp"

#include <algorithm>

namespace accounts {

// With 5 workers one key may hold (5 + 1) / 2 = 3 threads; a queue of 4 still gives it 2 places,
// not 4 / 4 = 1.
WorkPool::WorkPool(unsigned workers, std::size_t queueLength)
    : _workers(std::max(1u, workers)),
      _queueLength(queueLength),
      _runningShare(std::max(1u, (_workers + 1) / 2)),
      _queueShare(std::max<std::size_t>(2, queueLength / 4)) {
  for (unsigned i = 0; i < _workers; ++i) _threads.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() { close(); }

bool WorkPool::trySubmit(const std::string& key, std::function<void()> job, std::function<void()> displaced,
                         const std::function<void()>& onAccepted) {
  Job pushedOut;
  {
    std::lock_guard lock(_mutex);
    if (_closing) return false;
    auto own = _lanes.find(key);
    std::size_t ownQueued = own == _lanes.end() ? 0 : own->second.queued.size();
    if (ownQueued >= _queueShare) return false;
    if (_queued >= _queueLength) {
      auto fullest = std::max_element(_lanes.begin(), _lanes.end(),
                                      [](const auto& a, const auto& b) { return a.second.queued.size() < b.second.queued.size(); });
      // A gap of two makes the swap level things: 3 against 1 becomes 2 and 2, while 2 against 1
      // would only trade places.
      if (fullest == _lanes.end() || fullest->second.queued.size() < ownQueued + 2) return false;
      pushedOut = std::move(fullest->second.queued.back());
      fullest->second.queued.pop_back();
      --_queued;
    }
    // Still under the lock, so no worker can take the job before onAccepted returns.
    if (onAccepted) onAccepted();
    _lanes[key].queued.push_back({std::move(job), std::move(displaced)});
    ++_queued;
  }
  _ready.notify_one();
  if (pushedOut.displaced) pushedOut.displaced();
  return true;
}

void WorkPool::close() {
  {
    std::lock_guard lock(_mutex);
    if (_closing && _threads.empty()) return;
    _closing = true;
  }
  _ready.notify_all();
  for (auto& t : _threads) t.join();
  _threads.clear();
}

// The first key after the one served last that has work queued and a thread to spare.
std::map<std::string, WorkPool::Lane>::iterator WorkPool::next() {
  auto eligible = [this](const auto& lane) { return !lane.second.queued.empty() && lane.second.running < _runningShare; };
  // upper_bound works even when the last served lane is already erased.
  auto start = _lanes.upper_bound(_lastServed);
  for (auto it = start; it != _lanes.end(); ++it) {
    if (eligible(*it)) return it;
  }
  for (auto it = _lanes.begin(); it != start; ++it) {
    if (eligible(*it)) return it;
  }
  return _lanes.end();
}

void WorkPool::work() {
  std::unique_lock lock(_mutex);
  for (;;) {
    auto lane = _lanes.end();
    _ready.wait(lock, [&] {
      lane = next();
      return lane != _lanes.end() || (_closing && _queued == 0);
    });
    if (lane == _lanes.end()) return;
    Job job = std::move(lane->second.queued.front());
    lane->second.queued.pop_front();
    --_queued;
    ++lane->second.running;
    _lastServed = lane->first;
    std::string key = lane->first;
    lock.unlock();
    job.run();
    lock.lock();
    // The lane is still there, since its running count stayed above zero during the job.
    auto done = _lanes.find(key);
    if (--done->second.running == 0 && done->second.queued.empty()) _lanes.erase(done);
    _ready.notify_all();
  }
}

}  // namespace accounts
