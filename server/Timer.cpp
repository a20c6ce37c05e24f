/*
 * Keeps functions in a map ordered by due time, from which one thread takes the earliest, sleeping
 * until it is due or a change wakes it.
 */
#include "server/Timer.hpp"

namespace accounts {

// _thread is declared last, so everything run() uses exists before the thread starts.
Timer::Timer() : _thread([this] { run(); }) {}

Timer::~Timer() { close(); }

void Timer::after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  {
    std::lock_guard lock(_mutex);
    if (!_closing) {
      _waiting.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
      _changed.notify_one();
      return;
    }
  }
  fn();
}

void Timer::close() {
  {
    std::lock_guard lock(_mutex);
    _closing = true;
  }
  _changed.notify_one();
  if (_thread.joinable()) _thread.join();
}

void Timer::run() {
  std::unique_lock lock(_mutex);
  for (;;) {
    if (_waiting.empty()) {
      if (_closing) return;
      _changed.wait(lock);
      continue;
    }
    auto first = _waiting.begin();
    if (!_closing && std::chrono::steady_clock::now() < first->first) {
      _changed.wait_until(lock, first->first);
      continue;
    }
    auto fn = std::move(first->second);
    _waiting.erase(first);
    // Unlocked during the call, so fn may itself call after().
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace accounts
