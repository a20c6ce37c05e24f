#pragma once
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace accounts {

// The accounts table in one SQLite file. E-mails are kept and compared byte for byte as sent.
// Every call is safe from any thread; statements are short, so one connection behind a mutex does.
class AccountStore {
 public:
  // Opens or creates the file (mode 0600 when new). Throws std::runtime_error.
  explicit AccountStore(const std::string& path);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  bool exists(const std::string& email);
  std::optional<std::string> passwordHash(const std::string& email);
  // False when the e-mail is taken, however close together two creations come.
  bool add(const std::string& email, const std::string& passwordHash);

 private:
  void exec(const char* sql);

  std::mutex _mutex;
  sqlite3* _db = nullptr;
};

// Argon2id through libsodium at its interactive cost or above.
namespace passwords {
std::string hash(const std::string& password);
bool verify(const std::string& storedHash, const std::string& password);
}  // namespace passwords

}  // namespace accounts
