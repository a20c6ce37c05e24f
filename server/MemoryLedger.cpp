/*
 * Counts events per key in a hash map, beside a list of the same keys ordered by last touch. Each
 * slot holds an iterator to its list node, so the two containers must change together, under the
 * one mutex. add drops stale keys, evicts if full, then counts; get neither counts nor reorders.
 */
#include "server/MemoryLedger.hpp"

namespace accounts {

MemoryLedger::MemoryLedger(std::size_t capacity, std::int64_t retainMs) : _capacity(capacity), _retainMs(retainMs) {}

ThrottleLedger::Entry MemoryLedger::get(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) {
  std::lock_guard lock(_mutex);
  auto it = _slots.find(key);
  if (it == _slots.end() || it->second.entry.firstMs <= nowMs - windowMs) return {};
  return it->second.entry;
}

ThrottleLedger::Entry MemoryLedger::add(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) {
  std::lock_guard lock(_mutex);
  dropStale(nowMs);
  auto it = _slots.find(key);
  if (it == _slots.end()) {
    if (_slots.size() >= _capacity) {
      _slots.erase(_byAge.back());
      _byAge.pop_back();
    }
    _byAge.push_front(key);
    it = _slots.emplace(key, Slot{{}, _byAge.begin()}).first;
  } else {
    // Splicing relinks the node without copying it, so the iterator stored in the slot stays
    // valid.
    _byAge.splice(_byAge.begin(), _byAge, it->second.age);
  }
  Entry& e = it->second.entry;
  // The window runs from its first event: with windowMs 100 and firstMs 500, a call at 599 adds to
  // the count and one at 600 restarts it.
  if (e.count == 0 || e.firstMs <= nowMs - windowMs) e = {0, nowMs, nowMs};
  ++e.count;
  e.lastMs = nowMs;
  return e;
}

void MemoryLedger::remove(const std::string& key) {
  std::lock_guard lock(_mutex);
  auto it = _slots.find(key);
  if (it == _slots.end()) return;
  _byAge.erase(it->second.age);
  _slots.erase(it);
}

std::size_t MemoryLedger::size() {
  std::lock_guard lock(_mutex);
  return _slots.size();
}

void MemoryLedger::dropStale(std::int64_t nowMs) {
  while (!_byAge.empty()) {
    auto it = _slots.find(_byAge.back());
    // The list is ordered by touch, so the first key still fresh ends the sweep.
    if (it->second.entry.lastMs > nowMs - _retainMs) break;
    _slots.erase(it);
    _byAge.pop_back();
  }
}

}  // namespace accounts
