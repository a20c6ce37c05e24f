#include "server/SqliteAccountStore.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "server/Email.hpp"

namespace accounts {
namespace {

constexpr int SCHEMA_VERSION = 3;

// Owns one prepared statement and finalizes it on scope exit, also when an exception passes.
// Parameters are numbered from 1, columns from 0.
struct Statement {
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("accounts database: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the
    // call.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  std::string text(int column) {
    // The text is fetched before its length, because fetching may convert the value and change its
    // byte count. A NULL column gives an empty string.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  }
  sqlite3_stmt* stmt = nullptr;
};

// A full disk, a read-only file, an I/O error or a lock held too long pass: the request is answered
// 503 and may be tried again. Anything else is a fault.
[[noreturn]] void fail(sqlite3* db) {
  std::string message = std::string("accounts database: ") + sqlite3_errmsg(db);
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      throw AccountStore::Unavailable(message);
    default:
      throw std::runtime_error(message);
  }
}

const char* const FOLDED_ACCOUNTS =
    "CREATE TABLE IF NOT EXISTS folded_accounts ("
    " id INTEGER PRIMARY KEY, email TEXT NOT NULL, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL,"
    " folded_into INTEGER NOT NULL)";

// The file holds password hashes, and its journals hold pages of it: only the owner may read any.
void makePrivate(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string file = path + suffix;
    // A journal that does not exist is normal and skipped; any other failure stops the start.
    if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) {
      throw std::runtime_error("accounts database: cannot make " + file + " private: " + std::strerror(errno));
    }
  }
}

}  // namespace

SqliteAccountStore::SqliteAccountStore(const std::string& path, const Log& log) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("accounts database: cannot open " + path);
  ::close(fd);
  if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
    sqlite3_close(_db);
    throw std::runtime_error("accounts database: " + message);
  }
  try {
    sqlite3_busy_timeout(_db, 5000);
    refuseForeign(path);
    makePrivate(path);
    exec("PRAGMA journal_mode=WAL");
    makePrivate(path);
    // Instances sharing the file take turns; the first brings the schema up to date.
    exec("BEGIN IMMEDIATE");
    int version = schemaVersion();
    if (version > SCHEMA_VERSION) throw std::runtime_error("accounts database: made by a newer server (schema " + std::to_string(version) + ")");
    if (version == 0) {
      exec(
          "CREATE TABLE accounts ("
          " id INTEGER PRIMARY KEY,"
          " email TEXT NOT NULL,"
          " email_key TEXT NOT NULL UNIQUE,"
          " password_hash TEXT NOT NULL,"
          " created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
      exec(FOLDED_ACCOUNTS);
    }
    if (version == 1) addKeys();
    if (version == 1 || version == 2) refold(version, log);
    exec(("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION)).c_str());
    exec("COMMIT");
  } catch (...) {
    sqlite3_close(_db);
    throw;
  }
}

SqliteAccountStore::~SqliteAccountStore() { sqlite3_close(_db); }

void SqliteAccountStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("accounts database: " + message);
  }
}

// 0: an empty file; 1: the first schema, which kept e-mails byte for byte (no user_version yet).
int SqliteAccountStore::schemaVersion() {
  Statement v(_db, "PRAGMA user_version");
  if (sqlite3_step(v.stmt) != SQLITE_ROW) fail(_db);
  int version = sqlite3_column_int(v.stmt, 0);
  if (version != 0) return version;
  // user_version is 0 both for an empty file and for the first schema, so the accounts table tells
  // them apart.
  Statement t(_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'accounts'");
  return sqlite3_step(t.stmt) == SQLITE_ROW ? 1 : 0;
}

// A file of another program (pointed at the app's own store, say) is left as it is: the server
// would otherwise add its table to it and keep its passwords there.
void SqliteAccountStore::refuseForeign(const std::string& path) {
  Statement tables(_db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!'");
  int rc;
  while ((rc = sqlite3_step(tables.stmt)) == SQLITE_ROW) {
    std::string name = tables.text(0);
    if (name != "accounts" && name != "folded_accounts") {
      throw std::runtime_error("accounts database: " + path + " holds tables of another program; give the server a file of its own");
    }
  }
  if (rc != SQLITE_DONE) fail(_db);
  Statement columns(_db,
                    "SELECT count(*), coalesce(sum(name IN ('id', 'email', 'password_hash', 'created_at')), 0) FROM pragma_table_info('accounts')");
  if (sqlite3_step(columns.stmt) != SQLITE_ROW) fail(_db);
  if (sqlite3_column_int(columns.stmt, 0) > 0 && sqlite3_column_int(columns.stmt, 1) != 4) {
    throw std::runtime_error("accounts database: " + path + " has an accounts table of another program; give the server a file of its own");
  }
}

// The first schema kept e-mails byte for byte, without keys.
void SqliteAccountStore::addKeys() {
  exec("ALTER TABLE accounts ADD COLUMN email_key TEXT");
  exec(FOLDED_ACCOUNTS);
  exec("UPDATE accounts SET email_key = '#' || id");
  exec("CREATE UNIQUE INDEX accounts_email_key ON accounts (email_key)");
}

// Every account gets its key by today's rules. Accounts whose keys meet become one: the earliest keeps
// its e-mail and password, the later ones are set aside in folded_accounts rather than lost.
void SqliteAccountStore::refold(int from, const Log& log) {
  std::vector<std::pair<long long, std::string>> rows;
  {
    Statement all(_db, "SELECT id, email FROM accounts ORDER BY created_at, id");
    int rc;
    while ((rc = sqlite3_step(all.stmt)) == SQLITE_ROW) rows.emplace_back(sqlite3_column_int64(all.stmt, 0), all.text(1));
    if (rc != SQLITE_DONE) fail(_db);
  }
  exec(FOLDED_ACCOUNTS);
  // Keys no real one can be (no @), so that none of the new keys meets an old one on the way.
  exec("UPDATE accounts SET email_key = '#' || id");
  Statement setKey(_db, "UPDATE accounts SET email_key = ?2 WHERE id = ?1");
  Statement setAside(_db,
                     "INSERT INTO folded_accounts (id, email, password_hash, created_at, folded_into)"
                     " SELECT id, email, password_hash, created_at, ?2 FROM accounts WHERE id = ?1");
  Statement drop(_db, "DELETE FROM accounts WHERE id = ?1");
  int folded = 0, refused = 0;
  for (const auto& r : email::refold(rows)) {
    refused += r.refused;
    for (Statement* s : r.foldInto ? std::vector<Statement*>{&setAside, &drop} : std::vector<Statement*>{&setKey}) {
      sqlite3_reset(s->stmt);
      sqlite3_bind_int64(s->stmt, 1, r.id);
      if (s == &setKey) s->bind(2, r.key);
      if (s == &setAside) sqlite3_bind_int64(s->stmt, 2, r.foldInto);
      if (sqlite3_step(s->stmt) != SQLITE_DONE) fail(_db);
    }
    folded += r.foldInto != 0;
  }
  log("accounts database: schema " + std::to_string(from) + " -> " + std::to_string(SCHEMA_VERSION) + ": " + std::to_string(rows.size()) +
      " accounts, " + std::to_string(folded) + " folded into an earlier one that differs only in case, spaces or Unicode form" +
      " (kept in folded_accounts), " + std::to_string(refused) + " with e-mails that are now refused");
}

bool SqliteAccountStore::exists(const std::string& key) {
  // Declared before the Statement, so the statement is finalized while the mutex is still held.
  // fail also reads the error message under it, before another thread can replace it.
  std::lock_guard lock(_mutex);
  Statement s(_db, "SELECT 1 FROM accounts WHERE email_key = ?1");
  s.bind(1, key);
  int rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(_db);
  return rc == SQLITE_ROW;
}

std::optional<std::string> SqliteAccountStore::passwordHash(const std::string& key) {
  std::lock_guard lock(_mutex);
  Statement s(_db, "SELECT password_hash FROM accounts WHERE email_key = ?1");
  s.bind(1, key);
  int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(_db);
  return s.text(0);
}

bool SqliteAccountStore::add(const std::string& email, const std::string& key, const std::string& passwordHash) {
  std::lock_guard lock(_mutex);
  // Inserts without looking first: the unique key decides, so two processes adding the same e-mail
  // cannot both succeed.
  Statement s(_db, "INSERT INTO accounts (email, email_key, password_hash) VALUES (?1, ?2, ?3)");
  s.bind(1, email);
  s.bind(2, key);
  s.bind(3, passwordHash);
  int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_DONE) return true;
  // The extended code separates a taken key from other constraint failures, such as NOT NULL,
  // which are thrown as errors.
  int code = sqlite3_extended_errcode(_db);
  if (code == SQLITE_CONSTRAINT_UNIQUE) return false;
  fail(_db);
}

}  // namespace accounts
