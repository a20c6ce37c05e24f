#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace accounts {

// Limits failed sign-ins per account and per client address to `limit` within a sliding window.
// Attempts under way on an account count against its limit too, so parallel guesses at one password
// cannot slip past it; an address is held to its failures only, since many people may share one.
class Throttle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Throttle(int limit, std::chrono::milliseconds window, Clock clock = std::chrono::steady_clock::now);

  // False when either key is at its limit; otherwise the attempt is under way until finish().
  bool begin(const std::string& account, const std::string& address);
  void finish(const std::string& account, const std::string& address, bool failed);

 private:
  struct Entry {
    std::deque<std::chrono::steady_clock::time_point> failures;
    int underWay = 0;
  };
  using Table = std::unordered_map<std::string, Entry>;

  bool atLimit(Table& table, const std::string& key, std::chrono::steady_clock::time_point now);
  void settle(Table& table, const std::string& key, bool underWay, bool failed, std::chrono::steady_clock::time_point now);
  void sweep(std::chrono::steady_clock::time_point now);

  int _limit;
  std::chrono::milliseconds _window;
  Clock _clock;
  std::mutex _mutex;
  Table _accounts;
  Table _addresses;
  std::size_t _sinceSweep = 0;
};

}  // namespace accounts
