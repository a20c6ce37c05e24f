#pragma once
#include <memory>

#include "app/extensions/social/IVideoShareExtension.hpp"
#include "runtime/native/NativeExtension.hpp"

namespace device {

// The wrapper around the share extension's native side: each operation calls the native function of
// the same purpose with its arguments in order. Without a native side every operation does nothing.
class KorvelVideoShareExtension final : public IVideoShareExtension {
 public:
  // Opens the context; when the runtime refuses, sends ERROR (and logs it, since nobody can listen yet).
  KorvelVideoShareExtension();
  ~KorvelVideoShareExtension() override;

  void composeMail(const std::string& subject, const std::string& messageBody, const Texts& toRecipients,
                   const Texts& attachmentsData = {}) override;
  void composeSMS(const std::string& messageBody = "", const Texts& toRecipients = {},
                  const Texts& attachmentsData = {}) override;
  void composeFacebook(const std::string& messageBody = "", const Texts& attachmentsData = {}) override;
  void composeMessenger(const std::string& messageBody = "", const Texts& attachmentsData = {}) override;
  void saveVideoToCameraRoll(const Texts& attachmentsData = {}) override;
  void composeInstagram(const Texts& attachmentsData = {}) override;
  void dispose();

 private:
  void call(const std::string& function, const std::vector<rt::NativeArg>& args);

  std::shared_ptr<rt::ExtensionContext> m_extContext;
  rt::ListenerId _statusListener = 0;
};

}  // namespace device
