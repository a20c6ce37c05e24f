#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
  // Sign-ins of one account from one address, successful or not, per window: an app signs in a few
  // times a day, so a client signing in correctly again and again is held back before it fills the pool.
  int signInsPerWindow = 30;
  // Account checks and creations per address and window.
  int checksPerWindow = 60;
  int createsPerWindow = 20;
  std::int64_t quotaWindowMs = 10 * 60 * 1000;
  // How much of an IPv6 address names one client.
  int ipv6PrefixBits = 64;

  std::int64_t retainMs() const { return std::max(failureWindowMs, quotaWindowMs); }
  // Entries that a flood of new keys must not push out of a full ledger.
  int keepFrom() const { return std::min(freePerPair, freePerAddress); }
};

// Keys of the ledger at the most, in memory or in the database.
inline constexpr std::size_t THROTTLE_CAPACITY = 200000;

// Holds guessers back without locking owners out. Failures count per account-and-address pair and per
// address, never per account alone, so a guesser elsewhere cannot keep the owner out. An attempt takes
// its place before its password is checked and is settled after, so guesses in parallel get no more
// than the same guesses one after another. The waits grow with each failure and end with the window.
// Addresses here are address groups (see addressGroup).
class Throttle {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds of the wall clock
  enum class Quota { Check, Create };
  enum class Outcome { Succeeded, Failed, NotChecked };
  enum class Verdict { Go, HeldBack, Wait };

  Throttle(ThrottlePolicy policy, ThrottleLedger& ledger, Clock clock);

  // Takes the attempt's place: counted as a failure until settled (Go). HeldBack, counting nothing,
  // while the pair or the address still has to wait, or the pair has signed in too often. Wait when
  // only attempts of the same pair still under way here hold it back: as one after another, it learns
  // their outcome first; `retry` runs once one of them is settled, and should call this again.
  Verdict reserveSignIn(const std::string& accountKey, const std::string& address, std::function<void()> retry);
  // A success starts the pair afresh and takes the address's failure back (the address keeps its
  // other failures, or one account of its own would reset them); an attempt never checked is taken
  // back whole.
  void settleSignIn(const std::string& accountKey, const std::string& address, Outcome outcome);
  // Counts one request of the kind from the address; false once it is over the window's quota.
  bool takeQuota(Quota kind, const std::string& address);

  static std::int64_t systemClock();

 private:
  bool reserveAll(const std::string& accountKey, const std::string& address);
  void leave(const std::string& pair);

  // Attempts of a pair under way in this instance, and those waiting for them.
  struct InFlight {
    int count = 0;
    unsigned settled = 0;
    std::vector<std::function<void()>> waiting;
  };
  std::mutex _inFlightMutex;
  std::unordered_map<std::string, InFlight> _inFlight;
  ThrottlePolicy _policy;

  ThrottleLedger& _ledger;
  Clock _clock;
};

}  // namespace accounts
