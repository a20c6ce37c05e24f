#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

namespace accounts {

// Counts of events (failed sign-ins, sign-ins, look-ups, creations) per key over a window, where the
// throttle keeps them: in memory for one instance, in the database when instances share it. Keys are
// fixed-size digests, never an e-mail or an address in the clear. Times are milliseconds of the wall
// clock, which instances share. Both keep at most a number of keys; when full, keys with fewer events
// than keepFrom (those that hold nobody back) make room first, the one touched longest ago first.
class ThrottleLedger {
 public:
  // What lets an event through: `free` of them in the window, then each one only once a wait after
  // the latest has passed, doubling from baseMs up to maxMs.
  struct Limit {
    int free;
    std::int64_t baseMs;
    std::int64_t maxMs;
    std::int64_t waitAfter(int count) const { return count < free ? 0 : std::min(maxMs, baseMs << std::min(count - free, 30)); }
  };

  virtual ~ThrottleLedger() = default;
  // One more event on key if the limit lets it through now (a window from the key's first event
  // starts again once it has passed), at once: counted and true, or unchanged and false.
  virtual bool reserve(const std::string& key, std::int64_t nowMs, std::int64_t windowMs, const Limit& limit) = 0;
  // Takes back one reserved event.
  virtual void release(const std::string& key) = 0;
  virtual void remove(const std::string& key) = 0;
};

}  // namespace accounts
