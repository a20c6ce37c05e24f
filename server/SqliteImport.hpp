#pragma once
#include <functional>
#include <string>

#include "server/PostgresAccountStore.hpp"

namespace accounts {

struct ImportCounts {
  int read = 0;
  int imported = 0;
  int alreadyThere = 0;  // the key was taken: by an account already in PostgreSQL, or an earlier row
  int refused = 0;       // e-mails the server refuses today, left out (the file keeps them)
};

// Copies the accounts of a SQLite accounts file (either schema) into PostgreSQL, earliest first, keeping
// their e-mails, hashes and creation times; an e-mail whose key is taken is left out and counted. The
// file is only read. Throws std::runtime_error.
ImportCounts importSqlite(const std::string& sqlitePath, PostgresAccountStore& into);

}  // namespace accounts
