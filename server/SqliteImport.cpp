/*
 * Reads the accounts of a SQLite file in a single pass and offers them one by one to the
 * PostgreSQL store, which decides whether the key is still free. On a normal return, read equals
 * imported, alreadyThere and refused together.
 */
#include "server/SqliteImport.hpp"

#include <sqlite3.h>

#include <memory>

#include "server/Email.hpp"

namespace accounts {

ImportCounts importSqlite(const std::string& sqlitePath, PostgresAccountStore& into) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(sqlitePath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Owned before rc is checked, since SQLite may hand back a handle even when opening fails. The
  // statement below is declared later and so finalized first; sqlite3_close refuses a connection
  // with open statements.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  auto fail = [&] { throw std::runtime_error("import: " + sqlitePath + ": " + (raw ? sqlite3_errmsg(raw) : "cannot open")); };
  if (rc != SQLITE_OK) fail();
  sqlite3_stmt* raw_stmt = nullptr;
  // Names only columns that both schemas have. The order lets the earliest of several accounts
  // with one key win.
  if (sqlite3_prepare_v2(raw, "SELECT email, password_hash, created_at FROM accounts ORDER BY created_at, id", -1, &raw_stmt, nullptr) != SQLITE_OK) fail();
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> rows(raw_stmt, sqlite3_finalize);
  ImportCounts counts;
  while ((rc = sqlite3_step(raw_stmt)) == SQLITE_ROW) {
    auto text = [&](int column) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(raw_stmt, column));
      return std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(raw_stmt, column)));
    };
    std::string email = text(0);
    ++counts.read;
    // The key is worked out afresh from the e-mail, as the first schema stores none.
    auto address = email::parse(email);
    if (!address) {
      ++counts.refused;
    } else if (into.import(address->text, address->key, text(1), sqlite3_column_int64(raw_stmt, 2))) {
      ++counts.imported;
    } else {
      ++counts.alreadyThere;
    }
  }
  if (rc != SQLITE_DONE) fail();
  return counts;
}

}  // namespace accounts
