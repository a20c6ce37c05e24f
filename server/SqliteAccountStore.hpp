#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "server/AccountStore.hpp"

struct sqlite3;

namespace accounts {

// The accounts in one SQLite file: the default for one machine. Statements are short, so one
// connection behind a mutex does.
class SqliteAccountStore : public AccountStore {
 public:
  using Log = std::function<void(const std::string&)>;
  // Opens or creates the file, refuses one that holds another program's tables, makes it and its
  // journals readable by the owner alone, and brings an older schema up to date (logging counts, never
  // an address). Throws std::runtime_error.
  SqliteAccountStore(const std::string& path, const Log& log);
  ~SqliteAccountStore() override;
  SqliteAccountStore(const SqliteAccountStore&) = delete;
  SqliteAccountStore& operator=(const SqliteAccountStore&) = delete;

  bool exists(const std::string& key) override;
  std::optional<std::string> passwordHash(const std::string& key) override;
  bool add(const std::string& email, const std::string& key, const std::string& passwordHash) override;

 private:
  void exec(const char* sql);
  int schemaVersion();
  void refuseForeign(const std::string& path);
  void addKeys();
  void refold(int from, const Log& log);

  std::mutex _mutex;
  sqlite3* _db = nullptr;
};

}  // namespace accounts
