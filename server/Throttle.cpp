/*
 * Limits sign-ins and other requests by reserving events in a ledger before the work is done. A
 * sign-in reserves three counters, and settleSignIn later keeps or takes back each according to
 * the outcome, then wakes the attempts waiting on the same pair. Each Go must be settled once with
 * the same key and address, or the pair stays under way here. The in-flight map belongs to this
 * instance, and its mutex is never held across ledger calls or callbacks.
 */
#include "server/Throttle.hpp"

#include <sodium.h>

namespace accounts {
namespace {

// A digest, so neither the e-mail nor the address is kept and every key has the same size.
std::string digest(const char* kind, const std::string& a, const std::string& b = "") {
  // The zero bytes keep "ab" with "c" apart from "a" with "bc", and kind keeps the counters of one
  // address apart.
  std::string input = std::string(kind) + '\0' + a + '\0' + b;
  unsigned char out[16];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(input.data()), input.size(), nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char c : out) {
    text.push_back(hex[c >> 4]);
    text.push_back(hex[c & 15]);
  }
  return text;
}

std::string pairKey(const std::string& account, const std::string& address) { return digest("pair", account, address); }
std::string addressKey(const std::string& address) { return digest("address", address); }
std::string signInsKey(const std::string& account, const std::string& address) { return digest("signins", account, address); }

}  // namespace

Throttle::Throttle(ThrottlePolicy policy, ThrottleLedger& ledger, Clock clock)
    : _policy(policy), _ledger(ledger), _clock(std::move(clock)) {}

std::int64_t Throttle::systemClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool Throttle::reserveAll(const std::string& accountKey, const std::string& address) {
  std::int64_t now = _clock();
  const ThrottlePolicy& p = _policy;
  std::string pair = pairKey(accountKey, address), group = addressKey(address);
  // With the default policy, five counted events pass freely; the sixth must wait 1 s after the
  // latest, the seventh 2 s, and from the fifteenth on the cap of 300 s holds.
  if (!_ledger.reserve(pair, now, p.failureWindowMs, {p.freePerPair, p.baseDelayMs, p.maxDelayMs})) return false;
  if (!_ledger.reserve(group, now, p.failureWindowMs, {p.freePerAddress, p.baseDelayMs, p.maxDelayMs})) {
    _ledger.release(pair);
    return false;
  }
  // Base and cap are both the whole window, so once the quota is used up the wait outlasts what is
  // left of it.
  if (!_ledger.reserve(signInsKey(accountKey, address), now, p.quotaWindowMs, {p.signInsPerWindow, p.quotaWindowMs, p.quotaWindowMs})) {
    _ledger.release(pair);
    _ledger.release(group);
    return false;
  }
  return true;
}

Throttle::Verdict Throttle::reserveSignIn(const std::string& accountKey, const std::string& address, std::function<void()> retry) {
  std::string pair = pairKey(accountKey, address);
  for (;;) {
    unsigned settled;
    {
      // Counted under way before it reserves, so that one held back meanwhile waits for it.
      std::lock_guard lock(_inFlightMutex);
      auto& f = _inFlight[pair];
      ++f.count;
      settled = f.settled;
    }
    bool taken = false;
    try {
      taken = reserveAll(accountKey, address);
    } catch (...) {
      leave(pair);
      throw;
    }
    if (taken) return Verdict::Go;
    std::vector<std::function<void()>> wake;
    bool changed;
    {
      std::lock_guard lock(_inFlightMutex);
      auto& f = _inFlight[pair];
      --f.count;
      // Its own count is already taken off, so a remainder means another attempt of the pair is
      // under way. That attempt's leave will run retry, which is moved only on this returning path
      // and stays usable for further rounds.
      if (f.count > 0) {
        f.waiting.push_back(std::move(retry));
        return Verdict::Wait;
      }
      // Those that waited for this one learn it was held back, and try again themselves.
      changed = f.settled != settled;
      wake.swap(f.waiting);
      _inFlight.erase(pair);
    }
    // Run with the mutex released, because a callback may call reserveSignIn, which locks it
    // again.
    for (auto& w : wake) w();
    // Settled while it reserved: the outcome may let it through now.
    if (!changed) return Verdict::HeldBack;
  }
}

// One attempt of the pair is no longer under way: whoever waits for it tries again.
void Throttle::leave(const std::string& pair) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(_inFlightMutex);
    auto it = _inFlight.find(pair);
    if (it == _inFlight.end()) return;
    --it->second.count;
    ++it->second.settled;
    wake.swap(it->second.waiting);
    if (it->second.count == 0) _inFlight.erase(it);
  }
  for (auto& w : wake) w();
}

void Throttle::settleSignIn(const std::string& accountKey, const std::string& address, Outcome outcome) {
  std::string pair = pairKey(accountKey, address);
  // The ledger is updated before leave wakes anyone, so that a retry sees the outcome. A failure
  // keeps all three reservations; a success still counts towards the sign-in quota.
  try {
    if (outcome != Outcome::Failed) _ledger.release(addressKey(address));
    if (outcome == Outcome::Succeeded) _ledger.remove(pair);
    if (outcome == Outcome::NotChecked) {
      _ledger.release(pair);
      _ledger.release(signInsKey(accountKey, address));
    }
  } catch (...) {
    leave(pair);
    throw;
  }
  leave(pair);
}

bool Throttle::takeQuota(Quota kind, const std::string& address) {
  bool check = kind == Quota::Check;
  int quota = check ? _policy.checksPerWindow : _policy.createsPerWindow;
  // Nothing is released afterwards: by default the 61st check within a window is refused, and a
  // refusal is not counted.
  return _ledger.reserve(digest(check ? "check" : "create", address), _clock(), _policy.quotaWindowMs,
                         {quota, _policy.quotaWindowMs, _policy.quotaWindowMs});
}

}  // namespace accounts
