#pragma once
#include <functional>
#include <memory>
#include <string>

#include "server/AccountStore.hpp"
#include "server/PostgresAccountStore.hpp"
#include "server/Throttle.hpp"
#include "server/ThrottleLedger.hpp"

namespace accounts {

// The store named by --db: a SQLite file (the throttle's counts then stay in memory), or a PostgreSQL
// address (the counts live in the database too, shared by the instances).
struct Backend {
  std::unique_ptr<AccountStore> store;
  std::unique_ptr<ThrottleLedger> ledger;  // none: the server keeps the counts itself
  PostgresAccountStore* postgres = nullptr;

  // Throws std::runtime_error.
  static Backend open(const std::string& db, const ThrottlePolicy& policy, const std::function<void(const std::string&)>& log);
};

}  // namespace accounts
