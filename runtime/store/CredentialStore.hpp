#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _SecretService SecretService;

namespace rt {

// Protected storage for secret texts (passwords), one per identifier. On the desktop it is the
// Secret Service (libsecret, under our own schema); where none answers the secrets live in memory
// only, for this run, and one log line says so. Secrets never reach the disk in the clear nor a
// log line.
class CredentialStore {
 public:
  // The Secret Service when one answers (asked on first use), else memory only. The application
  // name keeps the secrets of different apps (and test runs) apart within the service.
  static std::shared_ptr<CredentialStore> open(const std::string& application);
  static std::shared_ptr<CredentialStore> memoryOnly();

  ~CredentialStore();
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // True when the Secret Service (or an emulated keychain) holds the secrets.
  bool isProtected() { return _emulated || service() != nullptr; }

  // Why a secret was kept in memory only: no Secret Service answers, its keyring is locked, the
  // user cancelled its prompt, or it refused for another reason.
  enum class Refusal { None, Absent, Locked, Cancelled, Failed };

  // For hosts of emulated devices: stores opened from now on stand for a device's keychain. They
  // use the Secret Service where one answers and otherwise keep secrets in memory as kept; from
  // then on each set() is refused as `refusal` says (None: as the keychain answers).
  // std::nullopt: plain stores again.
  static void emulate(std::optional<Refusal> refusal);

  // Returns false when the secret could be kept in memory only; refusal() then says why.
  bool set(const std::string& identifier, const std::string& secret);
  // Why the last set() was refused; None after one that was kept.
  Refusal refusal() const { return _refusal; }
  std::optional<std::string> get(const std::string& identifier);
  void remove(const std::string& identifier);

  CredentialStore(std::string application, bool useService);

 private:
  SecretService* service();

  std::string _application;
  SecretService* _service = nullptr;
  bool _serviceWanted;  // to be asked for on first use
  std::map<std::string, std::string> _memory;
  Refusal _refusal = Refusal::None;
  bool _emulated = false;
};

}  // namespace rt
