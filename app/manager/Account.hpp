#pragma once
#include <memory>
#include <string>

#include "runtime/store/CredentialStore.hpp"

class SessionRepository;

// The user's sign-in: the user name in the local store "Quillaby" beside the sessions, the
// password in the protected credential storage only.
class Account {
 public:
  // Opens the platform's credential storage "Quillaby".
  explicit Account(SessionRepository& sessions);
  Account(SessionRepository& sessions, std::shared_ptr<rt::CredentialStore> credentials);

  // Reads the saved user back, as the app starts.
  void load();
  void saveUser(const std::string& userName, const std::string& userPassword);
  const std::string& userName() const { return _userName; }
  const std::string& userPassword() const { return _userPassword; }
  // True once, the first time it is asked after the keyring did not keep the password: the
  // e-mail is kept, so the next start asks for the password only.
  bool tellPasswordNotKept();

 private:
  SessionRepository& _sessions;
  std::shared_ptr<rt::CredentialStore> _credentials;
  std::string _userName;
  std::string _userPassword;
  bool _passwordNotKept = false, _passwordTold = false;
};
