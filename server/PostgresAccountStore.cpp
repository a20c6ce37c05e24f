#include "server/PostgresAccountStore.hpp"

#include <algorithm>
#include <vector>

#include "server/Email.hpp"

namespace accounts {
namespace {

using Log = PostgresAccountStore::Log;

void createTables(PgSession& s, const Log&) {
  s.script(
      "CREATE TABLE accounts ("
      " id BIGSERIAL PRIMARY KEY,"
      " email TEXT NOT NULL,"
      " email_key TEXT NOT NULL UNIQUE,"
      " password_hash TEXT NOT NULL,"
      " created_at BIGINT NOT NULL DEFAULT EXTRACT(EPOCH FROM now())::BIGINT);"
      "CREATE TABLE throttle (key TEXT PRIMARY KEY, count INTEGER NOT NULL, first_ms BIGINT NOT NULL, last_ms BIGINT NOT NULL);"
      "CREATE INDEX throttle_last_ms ON throttle (last_ms);");
}

// Every account gets its key by today's rules (Unicode forms, spaces, IDN domains). Accounts whose keys
// meet become one: the earliest stays, the later ones are set aside in folded_accounts rather than lost.
void refoldKeys(PgSession& s, const Log& log) {
  s.script(
      "CREATE TABLE folded_accounts (id BIGINT PRIMARY KEY, email TEXT NOT NULL, password_hash TEXT NOT NULL,"
      " created_at BIGINT NOT NULL, folded_into BIGINT NOT NULL)");
  auto all = s.exec("SELECT id, email FROM accounts ORDER BY created_at, id");
  std::vector<std::pair<long long, std::string>> rows;
  for (int i = 0; i < all.size(); ++i) rows.emplace_back(all.number(i, 0), all.text(i, 1));
  // Keys no real one can be (no @), so that none of the new keys meets an old one on the way.
  s.exec("UPDATE accounts SET email_key = '#' || id");
  int folded = 0, refused = 0;
  for (const auto& r : email::refold(rows)) {
    refused += r.refused;
    std::string id = std::to_string(r.id);
    if (r.foldInto) {
      s.exec("INSERT INTO folded_accounts SELECT id, email, password_hash, created_at, $2::BIGINT FROM accounts WHERE id = $1::BIGINT",
             {id, std::to_string(r.foldInto)});
      s.exec("DELETE FROM accounts WHERE id = $1::BIGINT", {id});
      ++folded;
    } else {
      s.exec("UPDATE accounts SET email_key = $2 WHERE id = $1::BIGINT", {id, r.key});
    }
  }
  log("accounts database: " + std::to_string(rows.size()) + " accounts, " + std::to_string(folded) +
      " folded into an earlier one that differs only in case, spaces or Unicode form (kept in folded_accounts), " +
      std::to_string(refused) + " with e-mails that are now refused");
}

// Each step brings the schema from its index to the next version; new steps go at the end.
void (*const SCHEMA_STEPS[])(PgSession&, const Log&) = {createTables, refoldKeys};
constexpr int SCHEMA_VERSION = sizeof SCHEMA_STEPS / sizeof SCHEMA_STEPS[0];
// Any number, the same in every instance: the lock that lets one of them at a time create or upgrade.
constexpr const char* SCHEMA_LOCK = "7242610311";

// A database of another program is left as it is: the server would otherwise add its tables to it.
void refuseForeign(PgSession& s) {
  auto tables = s.exec("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()");
  bool versioned = false, ours = false;
  for (int i = 0; i < tables.size(); ++i) {
    std::string name = tables.text(i, 0);
    if (name == "schema_version") {
      versioned = true;
    } else if (name == "accounts" || name == "throttle" || name == "folded_accounts") {
      ours = true;
    } else {
      throw std::runtime_error("accounts database: it holds tables of another program; give the server a database of its own");
    }
  }
  if (ours && !versioned) throw std::runtime_error("accounts database: its accounts table is another program's; give the server a database of its own");
}

}  // namespace

PostgresAccountStore::PostgresAccountStore(std::shared_ptr<PgPool> pool, const Log& log) : _pool(std::move(pool)) {
  _pool->run([&](PgSession& s, int) {
    s.exec("BEGIN");
    try {
      s.exec("SELECT pg_advisory_xact_lock($1::BIGINT)", {SCHEMA_LOCK});
      refuseForeign(s);
      s.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      auto rows = s.exec("SELECT version FROM schema_version");
      int version = rows.size() ? static_cast<int>(rows.number(0, 0)) : 0;
      if (version > SCHEMA_VERSION) throw std::runtime_error("accounts database: made by a newer server (schema " + std::to_string(version) + ")");
      for (int v = version; v < SCHEMA_VERSION; ++v) SCHEMA_STEPS[v](s, log);
      if (version != SCHEMA_VERSION) {
        s.exec("DELETE FROM schema_version");
        s.exec("INSERT INTO schema_version (version) VALUES ($1::INTEGER)", {std::to_string(SCHEMA_VERSION)});
        log("accounts database: schema " + std::to_string(version) + " -> " + std::to_string(SCHEMA_VERSION));
      }
      s.exec("COMMIT");
    } catch (const PgError& e) {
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

PostgresLedger::PostgresLedger(std::shared_ptr<PgPool> pool, std::int64_t retainMs, std::size_t capacity, int keepFrom)
    : _pool(std::move(pool)),
      _retainMs(retainMs),
      _capacity(capacity),
      _keepFrom(keepFrom),
      _sweepEvery(static_cast<unsigned>(std::clamp<std::size_t>(capacity / 8, 1, 512))) {}

bool PostgresLedger::reserve(const std::string& key, std::int64_t nowMs, std::int64_t windowMs, const Limit& limit) {
  bool taken = false;
  bool sweepNow = ++_sinceSweep % _sweepEvery == 0;
  _pool->run([&](PgSession& s, int) {
    // One statement under the row's lock: of two instances reserving the same key at once, each sees
    // the other's event. A row the limit holds back is neither updated nor returned.
    taken = s.exec(
                 "INSERT INTO throttle AS t (key, count, first_ms, last_ms) VALUES ($1, 1, $2::BIGINT, $2::BIGINT)"
                 " ON CONFLICT (key) DO UPDATE SET"
                 "  count = CASE WHEN t.first_ms <= $3::BIGINT OR t.count = 0 THEN 1 ELSE t.count + 1 END,"
                 "  first_ms = CASE WHEN t.first_ms <= $3::BIGINT OR t.count = 0 THEN $2::BIGINT ELSE t.first_ms END,"
                 "  last_ms = $2::BIGINT"
                 " WHERE t.first_ms <= $3::BIGINT OR t.count < $4::INTEGER"
                 "  OR $2::BIGINT >= t.last_ms + LEAST($6::BIGINT, $5::BIGINT << LEAST(t.count - $4::INTEGER, 30))"
                 " RETURNING count",
                 {key, std::to_string(nowMs), std::to_string(nowMs - windowMs), std::to_string(limit.free),
                  std::to_string(limit.baseMs), std::to_string(limit.maxMs)})
                .size() > 0;
    if (sweepNow) sweep(s, nowMs);
  });
  return taken;
}

void PostgresLedger::sweep(PgSession& s, std::int64_t nowMs) {
  s.exec("DELETE FROM throttle WHERE last_ms < $1::BIGINT", {std::to_string(nowMs - _retainMs)});
  long long rows = s.exec("SELECT count(*) FROM throttle").number(0, 0);
  if (rows <= static_cast<long long>(_capacity)) return;
  // Entries that hold nobody back go first, the one touched longest ago first.
  s.exec("DELETE FROM throttle WHERE key IN (SELECT key FROM throttle ORDER BY count >= $1::INTEGER, last_ms LIMIT $2::BIGINT)",
         {std::to_string(_keepFrom), std::to_string(rows - static_cast<long long>(_capacity))});
}

void PostgresLedger::release(const std::string& key) {
  _pool->run([&](PgSession& s, int) { s.exec("UPDATE throttle SET count = count - 1 WHERE key = $1 AND count > 0", {key}); });
}

void PostgresLedger::remove(const std::string& key) {
  _pool->run([&](PgSession& s, int) { s.exec("DELETE FROM throttle WHERE key = $1", {key}); });
}

}  // namespace accounts
