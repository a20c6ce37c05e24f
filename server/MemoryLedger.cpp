#include "server/MemoryLedger.hpp"

namespace accounts {

MemoryLedger::MemoryLedger(std::size_t capacity, std::int64_t retainMs, int keepFrom)
    : _capacity(capacity), _retainMs(retainMs), _keepFrom(keepFrom) {}

bool MemoryLedger::reserve(const std::string& key, std::int64_t nowMs, std::int64_t windowMs, const Limit& limit) {
  std::lock_guard lock(_mutex);
  dropStale(_plain, nowMs);
  dropStale(_kept, nowMs);
  auto it = _slots.find(key);
  if (it == _slots.end()) {
    if (_slots.size() >= _capacity) makeRoom();
    _plain.push_front(key);
    it = _slots.emplace(key, Slot{{}, false, _plain.begin()}).first;
  }
  Slot& slot = it->second;
  Entry& e = slot.entry;
  if (e.count == 0 || e.firstMs <= nowMs - windowMs) e = {0, nowMs, nowMs};
  if (e.count > 0 && nowMs < e.lastMs + limit.waitAfter(e.count)) return false;
  ++e.count;
  e.lastMs = nowMs;
  auto& from = listOf(slot);
  slot.kept = e.count >= _keepFrom;
  auto& to = listOf(slot);
  to.splice(to.begin(), from, slot.age);
  return true;
}

void MemoryLedger::release(const std::string& key) {
  std::lock_guard lock(_mutex);
  auto it = _slots.find(key);
  if (it != _slots.end() && it->second.entry.count > 0) --it->second.entry.count;
}

void MemoryLedger::remove(const std::string& key) {
  std::lock_guard lock(_mutex);
  auto it = _slots.find(key);
  if (it != _slots.end()) erase(it);
}

std::size_t MemoryLedger::size() {
  std::lock_guard lock(_mutex);
  return _slots.size();
}

int MemoryLedger::count(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) {
  std::lock_guard lock(_mutex);
  auto it = _slots.find(key);
  if (it == _slots.end() || it->second.entry.firstMs <= nowMs - windowMs) return 0;
  return it->second.entry.count;
}

void MemoryLedger::erase(std::unordered_map<std::string, Slot>::iterator it) {
  listOf(it->second).erase(it->second.age);
  _slots.erase(it);
}

void MemoryLedger::dropStale(std::list<std::string>& list, std::int64_t nowMs) {
  while (!list.empty()) {
    auto it = _slots.find(list.back());
    if (it->second.entry.lastMs > nowMs - _retainMs) break;
    erase(it);
  }
}

void MemoryLedger::makeRoom() {
  auto& list = _plain.empty() ? _kept : _plain;
  if (!list.empty()) erase(_slots.find(list.back()));
}

}  // namespace accounts
