#pragma once
#include "app/extensions/social/IVideoShareExtension.hpp"

namespace stub {

// The share extension where it has no native side (Android, a desktop run): it opens nothing and
// only says what the device build would do.
class KorvelVideoShareExtension final : public IVideoShareExtension {
 public:
  void composeMail(const std::string& subject, const std::string& messageBody, const Texts& toRecipients,
                   const Texts& attachmentsData = {}) override;
  void composeSMS(const std::string& messageBody = "", const Texts& toRecipients = {},
                  const Texts& attachmentsData = {}) override;
  void composeFacebook(const std::string& messageBody = "", const Texts& attachmentsData = {}) override;
  void composeMessenger(const std::string& messageBody = "", const Texts& attachmentsData = {}) override;
  void saveVideoToCameraRoll(const Texts& attachmentsData = {}) override;
  void composeInstagram(const Texts& attachmentsData = {}) override;
};

}  // namespace stub
