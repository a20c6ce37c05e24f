#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/Events.hpp"

// The share extension's operations, as both builds of KorvelVideoShareExtension offer them: the
// device build where the extension's native side runs (iOS), the stub build everywhere else.
// Attachments are descriptors "<native path>|native|<media type>|<name>".
class IVideoShareExtension : public rt::EventDispatcher {
 public:
  // The type of the event sent when the extension cannot be reached; its code holds the reason.
  static constexpr const char* ERROR = "ERROR";
  static constexpr const char* EXTENSION_ID = "com.korvel.extensions.social";

  using Texts = std::vector<std::string>;

  // The build for this platform: the device's on iOS, where the native side exists; else the stub.
  static std::unique_ptr<IVideoShareExtension> make(bool onIOS);

  virtual void composeMail(const std::string& subject, const std::string& messageBody, const Texts& toRecipients,
                           const Texts& attachmentsData = {}) = 0;
  virtual void composeSMS(const std::string& messageBody = "", const Texts& toRecipients = {},
                          const Texts& attachmentsData = {}) = 0;
  virtual void composeFacebook(const std::string& messageBody = "", const Texts& attachmentsData = {}) = 0;
  virtual void composeMessenger(const std::string& messageBody = "", const Texts& attachmentsData = {}) = 0;
  virtual void saveVideoToCameraRoll(const Texts& attachmentsData = {}) = 0;
  virtual void composeInstagram(const Texts& attachmentsData = {}) = 0;
};
