#pragma once
#include <optional>
#include <stdexcept>
#include <string>

namespace accounts {

// Where the accounts are kept. Accounts are found by the e-mail's key (email::key), which is unique;
// the e-mail itself is kept as it was first typed. Every call is safe from any thread.
class AccountStore {
 public:
  // The database could not be reached (after the back-end's own retry): the request is answered 503.
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  virtual ~AccountStore() = default;
  virtual bool exists(const std::string& key) = 0;
  virtual std::optional<std::string> passwordHash(const std::string& key) = 0;
  // False when the key is taken, however close together two creations come.
  virtual bool add(const std::string& email, const std::string& key, const std::string& passwordHash) = 0;
};

}  // namespace accounts
