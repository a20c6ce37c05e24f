#pragma once
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include "server/ThrottleLedger.hpp"

namespace accounts {

// The ledger of one instance: at most `capacity` keys; an entry untouched for `retainMs` goes, and when
// full the one touched longest ago makes room, so a guesser naming ever new accounts cannot grow it.
class MemoryLedger : public ThrottleLedger {
 public:
  MemoryLedger(std::size_t capacity, std::int64_t retainMs);

  Entry get(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) override;
  Entry add(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) override;
  void remove(const std::string& key) override;
  std::size_t size();

 private:
  struct Slot {
    Entry entry;
    std::list<std::string>::iterator age;
  };
  void dropStale(std::int64_t nowMs);

  std::size_t _capacity;
  std::int64_t _retainMs;
  std::mutex _mutex;
  std::list<std::string> _byAge;  // front: touched last
  std::unordered_map<std::string, Slot> _slots;
};

}  // namespace accounts
