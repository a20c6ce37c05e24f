/*
 * Keeps secrets in the desktop's Secret Service through libsecret, with a map in memory for what
 * the service did not take. set tries the service and records the outcome in _refusal; a refused
 * secret goes into the map, so get still finds it during this run though set returned false. get
 * asks the map before the service, and remove clears both. The connection is made by service() on
 * first use and shared by all three.
 */
#include "runtime/store/CredentialStore.hpp"

#include <libsecret/secret.h>

#include "runtime/core/Log.hpp"

namespace rt {
namespace {

// Store, lookup and clear all pass this schema with the same two attributes, so an entry is found
// again only under the same application and identifier.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.quillaby.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"identifier", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// "(message)", and the error is freed.
std::string takeReason(GError*& error) {
  // The message is copied before g_clear_error frees it and nulls the caller's pointer.
  std::string text = "(";
  text += error && error->message ? error->message : "no reason given";
  text += ')';
  g_clear_error(&error);
  return text;
}

// What a refused store means for the user. A prompt dismissed is reported by some services as an
// error, by others as a plain failure.
CredentialStore::Refusal refusalOf(const GError* error) {
  using Refusal = CredentialStore::Refusal;
  // A null error is the plain failure: the store call returned false without a reason, which
  // counts as a dismissed prompt.
  if (!error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Refusal::Cancelled;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return Refusal::Locked;
  // Other errors are told apart by their wording; a message with both "dismissed" and "locked"
  // counts as Cancelled, because that is tested first.
  const std::string text = error->message ? error->message : "";
  if (text.find("dismissed") != std::string::npos || text.find("cancel") != std::string::npos) return Refusal::Cancelled;
  if (text.find("locked") != std::string::npos) return Refusal::Locked;
  return Refusal::Failed;
}

}  // namespace

CredentialStore::CredentialStore(std::string application, bool useService)
    : _application(std::move(application)), _serviceWanted(useService) {}

CredentialStore::~CredentialStore() {
  if (_service) g_object_unref(_service);
}

namespace {
std::optional<CredentialStore::Refusal>& emulation() {
  static std::optional<CredentialStore::Refusal> refusal;
  return refusal;
}
}  // namespace

void CredentialStore::emulate(std::optional<Refusal> refusal) { emulation() = refusal; }

std::shared_ptr<CredentialStore> CredentialStore::open(const std::string& application) {
  auto store = std::make_shared<CredentialStore>(application, true);
  // Only whether emulation is on is fixed here; set reads the refusal itself afresh on each call.
  store->_emulated = emulation().has_value();
  return store;
}

// On first need, not at open: the app opens its store at start-up, and asking the session bus for the
// Secret Service (which may start the keyring, or a bus) would hold up the first frame.
SecretService* CredentialStore::service() {
  if (!_serviceWanted) return _service;
  // Cleared before the attempt, so a failed connection is not tried again by this store and later
  // calls return null at once.
  _serviceWanted = false;
  GError* error = nullptr;
  _service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!_service) {
    log("Credential store: no Secret Service answers", takeReason(error) + ";",
        "passwords are kept in memory only for this run");
  }
  return _service;
}

std::shared_ptr<CredentialStore> CredentialStore::memoryOnly() {
  return std::make_shared<CredentialStore>(std::string(), false);
}

bool CredentialStore::set(const std::string& identifier, const std::string& secret) {
  if (_emulated && emulation().value_or(Refusal::None) != Refusal::None) {
    _memory[identifier] = secret;
    _refusal = *emulation();
    log("Credential store: the emulated keychain did not keep", identifier);
    return false;
  }
  // Stands if service() gives null; otherwise the outcome of the store call replaces it.
  _refusal = Refusal::Absent;
  if (service()) {
    GError* error = nullptr;
    std::string label = _application + " " + identifier;
    if (secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                   "application", _application.c_str(), "identifier", identifier.c_str(), nullptr)) {
      // An earlier refused secret may still be in the map, and get would return it instead of the
      // one just stored.
      _memory.erase(identifier);
      _refusal = Refusal::None;
      return true;
    }
    // Must come before takeReason, which frees the error.
    _refusal = refusalOf(error);
    log("Credential store: the Secret Service did not keep", identifier,
        takeReason(error) + "; it is kept in memory only for this run");
  }
  _memory[identifier] = secret;
  // An emulated device without a Secret Service to stand for its keychain keeps it in memory.
  if (_emulated && _refusal == Refusal::Absent) _refusal = Refusal::None;
  return _refusal == Refusal::None;
}

std::optional<std::string> CredentialStore::get(const std::string& identifier) {
  // The map wins because after a refused set the service may still hold an older secret.
  if (auto it = _memory.find(identifier); it != _memory.end()) return it->second;
  if (!service()) return std::nullopt;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "application", _application.c_str(),
                                             "identifier", identifier.c_str(), nullptr);
  if (error) {
    log("Credential store: cannot read", identifier, takeReason(error));
    return std::nullopt;
  }
  // No error and no result means that nothing is stored under this identifier.
  if (!found) return std::nullopt;
  std::string secret = found;
  secret_password_free(found);
  return secret;
}

void CredentialStore::remove(const std::string& identifier) {
  _memory.erase(identifier);
  if (!service()) return;
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "application", _application.c_str(), "identifier",
                             identifier.c_str(), nullptr);
  if (error) log("Credential store: cannot remove", identifier, takeReason(error));
}

}  // namespace rt
