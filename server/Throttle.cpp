#include "server/Throttle.hpp"

namespace accounts {

Throttle::Throttle(int limit, std::chrono::milliseconds window, Clock clock)
    : _limit(limit), _window(window), _clock(std::move(clock)) {}

bool Throttle::atLimit(Table& table, const std::string& key, std::chrono::steady_clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  auto& failures = it->second.failures;
  while (!failures.empty() && failures.front() <= now - _window) failures.pop_front();
  return static_cast<int>(failures.size()) + it->second.underWay >= _limit;
}

bool Throttle::begin(const std::string& account, const std::string& address) {
  std::lock_guard lock(_mutex);
  auto now = _clock();
  if (atLimit(_accounts, account, now) || atLimit(_addresses, address, now)) return false;
  ++_accounts[account].underWay;
  return true;
}

void Throttle::settle(Table& table, const std::string& key, bool underWay, bool failed,
                      std::chrono::steady_clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) {
    if (!failed) return;
    it = table.emplace(key, Entry{}).first;
  }
  if (underWay) --it->second.underWay;
  if (failed) it->second.failures.push_back(now);
  if (it->second.failures.empty() && it->second.underWay == 0) table.erase(it);
}

void Throttle::finish(const std::string& account, const std::string& address, bool failed) {
  std::lock_guard lock(_mutex);
  auto now = _clock();
  settle(_accounts, account, true, failed, now);
  settle(_addresses, address, false, failed, now);
  // Keys of old failures would pile up (a guesser can name any number of accounts): drop them now and then.
  if (failed && ++_sinceSweep >= 1024) sweep(now);
}

void Throttle::sweep(std::chrono::steady_clock::time_point now) {
  _sinceSweep = 0;
  for (Table* table : {&_accounts, &_addresses}) {
    for (auto it = table->begin(); it != table->end();) {
      auto& e = it->second;
      while (!e.failures.empty() && e.failures.front() <= now - _window) e.failures.pop_front();
      it = e.failures.empty() && e.underWay == 0 ? table->erase(it) : std::next(it);
    }
  }
}

}  // namespace accounts
