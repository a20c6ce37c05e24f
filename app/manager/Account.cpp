/*
 * Keeps the user's name and password in memory and saves them to two places, the sessions' store
 * and the credential storage.
 */
#include "app/manager/Account.hpp"

#include "app/manager/SessionRepository.hpp"
#include "runtime/core/Log.hpp"

namespace {

const char* const kStoreName = "Quillaby";
const char* const kUserNameKey = "userName";
const char* const kPasswordId = "userPassword";

}  // namespace

Account::Account(SessionRepository& sessions) : Account(sessions, rt::CredentialStore::open(kStoreName)) {}

Account::Account(SessionRepository& sessions, std::shared_ptr<rt::CredentialStore> credentials)
    : _sessions(sessions), _credentials(std::move(credentials)) {}

void Account::load() {
  const auto* name = _sessions.store().get(kUserNameKey);
  if (!name) return;
  if (!name->is_string()) {
    rt::log("Skipped the saved user name: not a text");
  } else if (!name->get_ref<const std::string&>().empty()) {
    // The password is looked up only once a name is found; one that is missing reads as empty.
    _userName = name->get<std::string>();
    _userPassword = _credentials->get(kPasswordId).value_or("");
  }
}

bool Account::tellPasswordNotKept() {
  // _passwordTold is never cleared, so a later failed save in the same run is not told again.
  if (!_passwordNotKept || _passwordTold) return false;
  _passwordTold = true;
  return true;
}

void Account::saveUser(const std::string& userName, const std::string& userPassword) {
  _userName = userName;
  _userPassword = userPassword;
  rt::log("Saving user...");
  _sessions.store().set(kUserNameKey, _userName);
  // Noted before the flush, so a store that fails to write does not hide a password that was not
  // kept.
  _passwordNotKept = !_credentials->set(kPasswordId, _userPassword);
  // The sessions' flush: a fresh start of the file gets the records again, not the user alone.
  if (!_sessions.flushStore()) {
    rt::log("User not saved to the store");
    return;
  }
  rt::log("User saved");
}
