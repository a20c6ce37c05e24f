/*
 * Slows repeated sign-in failures and limits how often an address may make certain requests.
 * Callers ask maySignIn first, then report the outcome with signInFailed or signedIn. Counts live
 * in the ledger under digested keys, so this class holds only policy, clock and arithmetic.
 */
#include "server/Throttle.hpp"

#include <sodium.h>

#include <algorithm>

namespace accounts {
namespace {

// A digest, so neither the e-mail nor the address is kept and every key has the same size.
std::string digest(const char* kind, const std::string& a, const std::string& b = "") {
  // The NUL separators keep the parts apart: "ab" with "c" and "a" with "bc" give different
  // inputs.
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

}  // namespace

Throttle::Throttle(ThrottlePolicy policy, ThrottleLedger& ledger, Clock clock)
    : _policy(policy), _ledger(ledger), _clock(std::move(clock)) {}

std::int64_t Throttle::systemClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The delay doubles with each failure past the free ones. With free 3, base 1000 ms and a high
// maximum, count 3 waits 1000 ms after the last failure and count 5 waits 4000.
bool Throttle::waited(const std::string& key, int free) {
  std::int64_t now = _clock();
  auto e = _ledger.get(key, now, _policy.failureWindowMs);
  if (e.count < free) return true;
  // The cap keeps the shift in range however high the count goes.
  int doublings = std::min(e.count - free, 30);
  std::int64_t delay = std::min(_policy.maxDelayMs, _policy.baseDelayMs << doublings);
  return now >= e.lastMs + delay;
}

bool Throttle::maySignIn(const std::string& accountKey, const std::string& address) {
  return waited(pairKey(accountKey, address), _policy.freePerPair) && waited(addressKey(address), _policy.freePerAddress);
}

void Throttle::signInFailed(const std::string& accountKey, const std::string& address) {
  std::int64_t now = _clock();
  _ledger.add(pairKey(accountKey, address), now, _policy.failureWindowMs);
  _ledger.add(addressKey(address), now, _policy.failureWindowMs);
}

// The address count stays, so signing in to one account does not clear failures made against
// others.
void Throttle::signedIn(const std::string& accountKey, const std::string& address) { _ledger.remove(pairKey(accountKey, address)); }

bool Throttle::takeQuota(Quota kind, const std::string& address) {
  bool check = kind == Quota::Check;
  // Counts before judging, so refused requests count too: with a limit of 10, the tenth passes and
  // the eleventh does not.
  auto e = _ledger.add(digest(check ? "check" : "create", address), _clock(), _policy.quotaWindowMs);
  return e.count <= (check ? _policy.checksPerWindow : _policy.createsPerWindow);
}

}  // namespace accounts
