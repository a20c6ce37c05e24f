/*
 * Submitters and workers meet at one queue under one mutex: trySubmit() appends at the back, each
 * worker loops in work() taking from the front, and close() sets the flag that ends those loops
 * once the queue has drained.
 */
#include "server/WorkPool.hpp"

namespace accounts {

WorkPool::WorkPool(unsigned workers, std::size_t queueLength) : _queueLength(queueLength) {
  for (unsigned i = 0; i < workers; ++i) _threads.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() { close(); }

bool WorkPool::trySubmit(std::function<void()> job, const std::function<void()>& onAccepted) {
  {
    std::lock_guard lock(_mutex);
    if (_closing || _queue.size() >= _queueLength) return false;
    if (onAccepted) onAccepted();
    _queue.push_back(std::move(job));
  }
  _ready.notify_one();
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

void WorkPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(_mutex);
      _ready.wait(lock, [this] { return _closing || !_queue.empty(); });
      // Empty here means closing, since the wait ends on nothing else; jobs queued before close()
      // still run.
      if (_queue.empty()) return;
      job = std::move(_queue.front());
      _queue.pop_front();
    }
    job();
  }
}

}  // namespace accounts
