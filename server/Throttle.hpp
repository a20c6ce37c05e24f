#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "server/ThrottleLedger.hpp"

namespace accounts {

struct ThrottlePolicy {
  // Failed sign-ins let through before the delays start: per account and address, and per address
  // (which many people behind one router may share, so it is allowed more).
  int freePerPair = 5;
  int freePerAddress = 20;
  // Each failure past those doubles the wait before the next attempt, from base up to the cap.
  std::int64_t baseDelayMs = 1000;
  std::int64_t maxDelayMs = 5 * 60 * 1000;
  std::int64_t failureWindowMs = 30 * 60 * 1000;
  // Account checks and creations per address and window.
  int checksPerWindow = 60;
  int createsPerWindow = 20;
  std::int64_t quotaWindowMs = 10 * 60 * 1000;
};

// Holds guessers back without locking owners out. Failures count per account-and-address pair and per
// address, never per account alone, so a guesser elsewhere cannot keep the owner out; an attempt counts
// only once it has failed, so sign-ins under way never do. The waits grow with each failure and end
// with the window.
class Throttle {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds of the wall clock
  enum class Quota { Check, Create };

  Throttle(ThrottlePolicy policy, ThrottleLedger& ledger, Clock clock);

  // False while the pair or the address still has to wait after its latest failure.
  bool maySignIn(const std::string& accountKey, const std::string& address);
  void signInFailed(const std::string& accountKey, const std::string& address);
  // The pair starts afresh; the address keeps its count, or one account of its own would reset it.
  void signedIn(const std::string& accountKey, const std::string& address);
  // Counts one request of the kind from the address; false once it is over the window's quota.
  bool takeQuota(Quota kind, const std::string& address);

  static std::int64_t systemClock();

 private:
  bool waited(const std::string& key, int free);

  ThrottlePolicy _policy;
  ThrottleLedger& _ledger;
  Clock _clock;
};

}  // namespace accounts
