/*
 * Keeps accounts in one SQLite file and hashes passwords with libsodium. The constructor creates
 * the file, opens a single connection and makes the table; each look-up or insert then takes the
 * mutex, prepares a statement, binds its values and steps it once. Database errors surface as
 * std::runtime_error carrying SQLite's message, while an unknown e-mail or a taken one is an
 * ordinary return value.
 */
#include "server/AccountStore.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>

namespace accounts {
namespace {

// Owns one prepared statement for the length of a scope, so it is finalized on return and on throw
// alike. When preparing fails the destructor does not run, but SQLite has then left stmt null and
// nothing leaks.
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
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call.
    // Parameter indexes start at 1.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  sqlite3_stmt* stmt = nullptr;
};

[[noreturn]] void fail(sqlite3* db) { throw std::runtime_error(std::string("accounts database: ") + sqlite3_errmsg(db)); }

}  // namespace

AccountStore::AccountStore(const std::string& path) {
  // The file holds password hashes: only its owner may read it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("accounts database: cannot open " + path);
  ::close(fd);
  // No SQLITE_OPEN_CREATE: the open() above has already made the file with its restricted mode.
  if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
    // Even a failed open usually yields a handle that must be closed; the message was copied first
    // because it belongs to that handle.
    sqlite3_close(_db);
    throw std::runtime_error("accounts database: " + message);
  }
  // Waits up to 5 seconds for another connection's lock before a call reports the database busy.
  sqlite3_busy_timeout(_db, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec(
      "CREATE TABLE IF NOT EXISTS accounts ("
      " id INTEGER PRIMARY KEY,"
      " email TEXT NOT NULL UNIQUE,"
      " password_hash TEXT NOT NULL,"
      " created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
}

AccountStore::~AccountStore() { sqlite3_close(_db); }

void AccountStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("accounts database: " + message);
  }
}

bool AccountStore::exists(const std::string& email) {
  // The lock also covers fail(): the error text belongs to the connection, and another thread's
  // call could replace it. The statement, declared later, is finalized before the lock is
  // released.
  std::lock_guard lock(_mutex);
  Statement s(_db, "SELECT 1 FROM accounts WHERE email = ?1");
  s.bind(1, email);
  int rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(_db);
  return rc == SQLITE_ROW;
}

std::optional<std::string> AccountStore::passwordHash(const std::string& email) {
  std::lock_guard lock(_mutex);
  Statement s(_db, "SELECT password_hash FROM accounts WHERE email = ?1");
  s.bind(1, email);
  int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(_db);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
  // Copies the text out while the statement still holds it; finalizing frees SQLite's buffer.
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 0)));
}

bool AccountStore::add(const std::string& email, const std::string& passwordHash) {
  std::lock_guard lock(_mutex);
  Statement s(_db, "INSERT INTO accounts (email, password_hash) VALUES (?1, ?2)");
  s.bind(1, email);
  s.bind(2, passwordHash);
  int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_DONE) return true;
  // The insert itself detects a duplicate through the UNIQUE column, so no earlier look-up is
  // needed and two simultaneous creations cannot both succeed.
  if (sqlite3_extended_errcode(_db) == SQLITE_CONSTRAINT_UNIQUE) return false;
  fail(_db);
}

namespace passwords {

std::string hash(const std::string& password) {
  // Initialised once, even with several threads arriving together; sodium_init returns 1 when the
  // library was already started, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium failed to start");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  // The text holds the salt and cost settings too, which is why verify needs nothing else.
  return out;
}

bool verify(const std::string& storedHash, const std::string& password) {
  return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace passwords
}  // namespace accounts
