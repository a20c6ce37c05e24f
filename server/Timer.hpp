#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace accounts {

// Runs functions at their time, on a thread of its own. Closing runs what still waits at once, so
// nothing handed to it is dropped.
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // After close(), fn runs at once on the caller's thread.
  void after(std::chrono::steady_clock::duration delay, std::function<void()> fn);
  void close();

 private:
  void run();

  std::mutex _mutex;
  std::condition_variable _changed;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> _waiting;
  bool _closing = false;
  std::thread _thread;
};

}  // namespace accounts
