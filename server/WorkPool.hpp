#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace accounts {

// A fixed number of threads with a queue of fixed length in front of them. Work that finds the queue
// full is refused at once, so an overload is answered instead of piling up.
class WorkPool {
 public:
  WorkPool(unsigned workers, std::size_t queueLength);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // False, without running it, when the queue is full or the pool is closing. onAccepted runs before
  // the job can start, once it is sure to be queued.
  bool trySubmit(std::function<void()> job, const std::function<void()>& onAccepted = {});
  unsigned workers() const { return static_cast<unsigned>(_threads.size()); }
  std::size_t queueLength() const { return _queueLength; }
  // Runs what is queued, then joins the threads. Later submissions are refused.
  void close();

 private:
  void work();

  std::size_t _queueLength;
  std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<std::function<void()>> _queue;
  bool _closing = false;
  std::vector<std::thread> _threads;
};

}  // namespace accounts
