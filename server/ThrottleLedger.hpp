#pragma once
#include <cstdint>
#include <string>

namespace accounts {

// Counts of events (failed sign-ins, look-ups, creations) per key over a window, where the throttle
// keeps them: in memory for one instance, in the database when instances share it.
// Keys are fixed-size digests, never an e-mail or an address in the clear. Times are milliseconds of
// the wall clock, which instances share.
class ThrottleLedger {
 public:
  struct Entry {
    int count = 0;
    std::int64_t firstMs = 0;  // the first event of the window
    std::int64_t lastMs = 0;   // the latest event
  };

  virtual ~ThrottleLedger() = default;
  // The entry of key, empty when there is none or its window (from its first event) has passed.
  virtual Entry get(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) = 0;
  // One more event on key, starting a new window when the old one has passed; the updated entry.
  virtual Entry add(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) = 0;
  virtual void remove(const std::string& key) = 0;
};

}  // namespace accounts
