#pragma once
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include "server/ThrottleLedger.hpp"

namespace accounts {

// The ledger of one instance: at most `capacity` keys; an entry untouched for `retainMs` goes. When
// full, entries that hold nobody back (fewer than keepFrom events) make room, the one touched longest
// ago first, so that a flood of new keys cannot push out the counts of a guesser being held back.
class MemoryLedger : public ThrottleLedger {
 public:
  MemoryLedger(std::size_t capacity, std::int64_t retainMs, int keepFrom);

  bool reserve(const std::string& key, std::int64_t nowMs, std::int64_t windowMs, const Limit& limit) override;
  void release(const std::string& key) override;
  void remove(const std::string& key) override;
  std::size_t size();
  // The count of key's window, 0 when there is none.
  int count(const std::string& key, std::int64_t nowMs, std::int64_t windowMs);

 private:
  struct Entry {
    int count = 0;
    std::int64_t firstMs = 0, lastMs = 0;
  };
  struct Slot {
    Entry entry;
    bool kept = false;  // in _kept rather than _plain
    std::list<std::string>::iterator age;
  };
  std::list<std::string>& listOf(const Slot& s) { return s.kept ? _kept : _plain; }
  void erase(std::unordered_map<std::string, Slot>::iterator it);
  void dropStale(std::list<std::string>& list, std::int64_t nowMs);
  void makeRoom();

  std::size_t _capacity;
  std::int64_t _retainMs;
  int _keepFrom;
  std::mutex _mutex;
  std::list<std::string> _plain, _kept;  // front: touched last
  std::unordered_map<std::string, Slot> _slots;
};

}  // namespace accounts
