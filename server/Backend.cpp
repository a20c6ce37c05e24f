/*
 * Picks the storage from the form of db; with PostgreSQL, store and ledger share one connection
 * pool.
 */
#include "server/Backend.hpp"

#include "server/PgPool.hpp"
#include "server/SqliteAccountStore.hpp"

namespace accounts {

Backend Backend::open(const std::string& db, const ThrottlePolicy& policy, const std::function<void(const std::string&)>& log) {
  Backend b;
  if (!isPostgresUri(db)) {
    b.store = std::make_unique<SqliteAccountStore>(db, log);
    return b;
  }
  auto pool = std::make_shared<PgPool>(db, 8);
  auto store = std::make_unique<PostgresAccountStore>(pool, log);
  // Taken before the move empties store; b.store owns the object, so this pointer must not outlive
  // it.
  b.postgres = store.get();
  b.store = std::move(store);
  b.ledger = std::make_unique<PostgresLedger>(pool, policy.retainMs(), THROTTLE_CAPACITY, policy.keepFrom());
  return b;
}

}  // namespace accounts
