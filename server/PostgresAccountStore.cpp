/*
 * Keeps accounts and throttle counts in PostgreSQL, with each operation passed as a callback to
 * the pool's run. The store's constructor creates both tables, so it must have run on a database
 * before the ledger is used there. Conflicts between instances are settled inside single SQL
 * statements, not by locks in this process. Since run may repeat a callback after a lost
 * connection, the callbacks assign their results anew each time.
 */
#include "server/PostgresAccountStore.hpp"

namespace accounts {
namespace {

// Each step brings the schema from its index to the next version; new steps go at the end.
const char* const SCHEMA_STEPS[] = {
    "CREATE TABLE accounts ("
    " id BIGSERIAL PRIMARY KEY,"
    " email TEXT NOT NULL,"
    " email_key TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL,"
    " created_at BIGINT NOT NULL DEFAULT EXTRACT(EPOCH FROM now())::BIGINT);"
    "CREATE TABLE throttle (key TEXT PRIMARY KEY, count INTEGER NOT NULL, first_ms BIGINT NOT NULL, last_ms BIGINT NOT NULL);"
    "CREATE INDEX throttle_last_ms ON throttle (last_ms);",
};
// The version is the number of steps, so appending one raises it. Databases at the old version
// then run just that step.
constexpr int SCHEMA_VERSION = sizeof SCHEMA_STEPS / sizeof SCHEMA_STEPS[0];
// Any number, the same in every instance: the lock that lets one of them at a time create or upgrade.
constexpr const char* SCHEMA_LOCK = "7242610311";

// Counted per ledger object, over its calls to add.
constexpr unsigned SWEEP_EVERY = 512;

// Expects the columns count, first_ms, last_ms in that order; no row gives a default entry.
ThrottleLedger::Entry entryOf(const PgRows& rows) {
  if (rows.size() == 0) return {};
  return {static_cast<int>(rows.number(0, 0)), rows.number(0, 1), rows.number(0, 2)};
}

}  // namespace

PostgresAccountStore::PostgresAccountStore(std::shared_ptr<PgPool> pool, const Log& log) : _pool(std::move(pool)) {
  // Everything up to COMMIT is one transaction, so a failed step leaves the old schema in place.
  // If the connection goes, the retry reads the version again and continues from what was really
  // committed.
  _pool->run([&](PgSession& s, int) {
    s.exec("BEGIN");
    try {
      // The lock belongs to the transaction and is released by COMMIT or ROLLBACK. It is taken
      // before the version is read, so an instance that waited here sees the version the other one
      // left.
      s.exec("SELECT pg_advisory_xact_lock($1::BIGINT)", {SCHEMA_LOCK});
      s.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      auto rows = s.exec("SELECT version FROM schema_version");
      int version = rows.size() ? static_cast<int>(rows.number(0, 0)) : 0;
      if (version > SCHEMA_VERSION) throw std::runtime_error("accounts database: made by a newer server (schema " + std::to_string(version) + ")");
      // Version v runs step v: a new database starts at 0 and runs them all, one at SCHEMA_VERSION
      // runs none.
      for (int v = version; v < SCHEMA_VERSION; ++v) s.script(SCHEMA_STEPS[v]);
      if (version != SCHEMA_VERSION) {
        s.exec("DELETE FROM schema_version");
        s.exec("INSERT INTO schema_version (version) VALUES ($1::INTEGER)", {std::to_string(SCHEMA_VERSION)});
        log("accounts database: schema " + std::to_string(version) + " -> " + std::to_string(SCHEMA_VERSION));
      }
      s.exec("COMMIT");
    } catch (const PgError& e) {
      // A lost connection has no transaction left to roll back. On a live one the rollback must
      // come before the throw, or the pool would get it back in a failed transaction.
      if (!e.connectionLost) s.exec("ROLLBACK");
      throw;
    } catch (...) {
      s.exec("ROLLBACK");
      throw;
    }
  });
}

bool PostgresAccountStore::exists(const std::string& key) {
  bool found = false;
  _pool->run([&](PgSession& s, int) { found = s.exec("SELECT 1 FROM accounts WHERE email_key = $1", {key}).size() > 0; });
  return found;
}

std::optional<std::string> PostgresAccountStore::passwordHash(const std::string& key) {
  std::optional<std::string> hash;
  _pool->run([&](PgSession& s, int) {
    auto rows = s.exec("SELECT password_hash FROM accounts WHERE email_key = $1", {key});
    hash = rows.size() ? std::optional(rows.text(0, 0)) : std::nullopt;
  });
  return hash;
}

bool PostgresAccountStore::add(const std::string& email, const std::string& key, const std::string& passwordHash) {
  bool added = false;
  _pool->run([&](PgSession& s, int attempt) {
    auto rows = s.exec(
        "INSERT INTO accounts (email, email_key, password_hash) VALUES ($1, $2, $3)"
        " ON CONFLICT (email_key) DO NOTHING RETURNING id",
        {email, key, passwordHash});
    // RETURNING gives a row only when one was inserted, so no row means the key was taken.
    added = rows.size() > 0;
    // The first attempt may have been stored before its connection went: the hash (salted, so ours
    // alone) tells whether the account that is there now is this one.
    if (!added && attempt > 0) {
      auto stored = s.exec("SELECT password_hash FROM accounts WHERE email_key = $1", {key});
      added = stored.size() > 0 && stored.text(0, 0) == passwordHash;
    }
  });
  return added;
}

bool PostgresAccountStore::import(const std::string& email, const std::string& key, const std::string& passwordHash, long long createdAt) {
  bool added = false;
  _pool->run([&](PgSession& s, int) {
    added = s.exec(
                 "INSERT INTO accounts (email, email_key, password_hash, created_at) VALUES ($1, $2, $3, $4::BIGINT)"
                 " ON CONFLICT (email_key) DO NOTHING RETURNING id",
                 {email, key, passwordHash, std::to_string(createdAt)})
                .size() > 0;
  });
  return added;
}

PostgresLedger::PostgresLedger(std::shared_ptr<PgPool> pool, std::int64_t retainMs) : _pool(std::move(pool)), _retainMs(retainMs) {}

ThrottleLedger::Entry PostgresLedger::get(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) {
  Entry e;
  _pool->run([&](PgSession& s, int) {
    // The same limit as in add: an entry whose window has run out reads as no entry, though its
    // row may still be there.
    e = entryOf(s.exec("SELECT count, first_ms, last_ms FROM throttle WHERE key = $1 AND first_ms > $2::BIGINT",
                       {key, std::to_string(nowMs - windowMs)}));
  });
  return e;
}

ThrottleLedger::Entry PostgresLedger::add(const std::string& key, std::int64_t nowMs, std::int64_t windowMs) {
  Entry e;
  std::string now = std::to_string(nowMs), windowStart = std::to_string(nowMs - windowMs);
  // Decided outside the callback, so a retry keeps the same choice and does not advance the
  // counter.
  bool sweep = ++_sinceSweep % SWEEP_EVERY == 0;
  _pool->run([&](PgSession& s, int) {
    // One statement, so two instances counting the same key at once both count.
    e = entryOf(s.exec(
        "INSERT INTO throttle AS t (key, count, first_ms, last_ms) VALUES ($1, 1, $2::BIGINT, $2::BIGINT)"
        " ON CONFLICT (key) DO UPDATE SET"
        "  count = CASE WHEN t.first_ms <= $3::BIGINT THEN 1 ELSE t.count + 1 END,"
        "  first_ms = CASE WHEN t.first_ms <= $3::BIGINT THEN $2::BIGINT ELSE t.first_ms END,"
        "  last_ms = $2::BIGINT"
        " RETURNING count, first_ms, last_ms",
        {key, now, windowStart}));
    // Clears old rows of all keys, since a key that is not used again would otherwise stay.
    if (sweep) s.exec("DELETE FROM throttle WHERE last_ms < $1::BIGINT", {std::to_string(nowMs - _retainMs)});
  });
  return e;
}

void PostgresLedger::remove(const std::string& key) {
  _pool->run([&](PgSession& s, int) { s.exec("DELETE FROM throttle WHERE key = $1", {key}); });
}

}  // namespace accounts
