#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "server/AccountStore.hpp"
#include "server/PgPool.hpp"
#include "server/ThrottleLedger.hpp"

namespace accounts {

// The accounts in a PostgreSQL database that several server instances share: the e-mail key's unique
// index settles creations across them.
class PostgresAccountStore : public AccountStore {
 public:
  using Log = std::function<void(const std::string&)>;
  // Creates or upgrades the schema, one instance at a time. Throws std::runtime_error.
  PostgresAccountStore(std::shared_ptr<PgPool> pool, const Log& log);

  bool exists(const std::string& key) override;
  std::optional<std::string> passwordHash(const std::string& key) override;
  bool add(const std::string& email, const std::string& key, const std::string& passwordHash) override;
  // An account from another store, with its own creation time; false when the key is already taken.
  bool import(const std::string& email, const std::string& key, const std::string& passwordHash, long long createdAt);

 private:
  std::shared_ptr<PgPool> _pool;
};

// The throttle's counts in the same database, so that moving between instances does not reset them.
// Now and then expired entries are deleted and the table is cut back to its capacity.
class PostgresLedger : public ThrottleLedger {
 public:
  PostgresLedger(std::shared_ptr<PgPool> pool, std::int64_t retainMs, std::size_t capacity, int keepFrom);

  bool reserve(const std::string& key, std::int64_t nowMs, std::int64_t windowMs, const Limit& limit) override;
  void release(const std::string& key) override;
  void remove(const std::string& key) override;

 private:
  void sweep(PgSession& s, std::int64_t nowMs);

  std::shared_ptr<PgPool> _pool;
  std::int64_t _retainMs;
  std::size_t _capacity;
  int _keepFrom;
  unsigned _sweepEvery;
  std::atomic<unsigned> _sinceSweep{0};
};

}  // namespace accounts
