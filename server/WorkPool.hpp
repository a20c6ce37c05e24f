#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace accounts {

// A fixed number of threads with a queue of fixed length in front of them, shared fairly among keys
// (clients' address groups): the threads take the keys' jobs in turn, one key may hold at most half the
// threads and a quarter of the queue, and a job that finds the queue full takes the place of the newest
// job of the key holding the most, when that key holds at least two more than its own. Work that finds
// no place is refused at once, so an overload is answered instead of piling up, and no few clients can
// fill the pool for everyone else.
class WorkPool {
 public:
  WorkPool(unsigned workers, std::size_t queueLength);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // False, without running anything, when there is no place or the pool is closing. onAccepted runs
  // before the job can start, once it is sure to be queued; displaced runs instead of the job when a
  // job of another key takes its place later.
  bool trySubmit(const std::string& key, std::function<void()> job, std::function<void()> displaced = {},
                 const std::function<void()>& onAccepted = {});
  // Runs what is queued, then joins the threads. Later submissions are refused.
  void close();

  unsigned workers() const { return _workers; }
  std::size_t queueLength() const { return _queueLength; }

 private:
  struct Job {
    std::function<void()> run, displaced;
  };
  struct Lane {
    std::deque<Job> queued;
    unsigned running = 0;
  };
  void work();
  std::map<std::string, Lane>::iterator next();

  unsigned _workers;
  std::size_t _queueLength;
  unsigned _runningShare;
  std::size_t _queueShare;
  std::mutex _mutex;
  std::condition_variable _ready;
  std::map<std::string, Lane> _lanes;  // keys with work queued or under way
  std::string _lastServed;
  std::size_t _queued = 0;
  bool _closing = false;
  std::vector<std::thread> _threads;
};

}  // namespace accounts
