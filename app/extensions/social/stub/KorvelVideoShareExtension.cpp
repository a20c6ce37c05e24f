/*
 * Writes one log line for each share operation and does nothing else. The parameters are left
 * unnamed because none is read, so attachments are not checked here either. No event is sent and
 * nothing is returned, so the log is the only sign that a call arrived.
 */
#include "app/extensions/social/stub/KorvelVideoShareExtension.hpp"

#include "runtime/core/Log.hpp"

namespace stub {

void KorvelVideoShareExtension::composeMail(const std::string&, const std::string&, const Texts&, const Texts&) {
  rt::log("open compose Mail when installed on iOS");
}

void KorvelVideoShareExtension::composeSMS(const std::string&, const Texts&, const Texts&) {
  rt::log("open compose SMS when installed on iOS");
}

void KorvelVideoShareExtension::composeFacebook(const std::string&, const Texts&) {
  rt::log("open compose Facebook Composer when installed on iOS");
}

void KorvelVideoShareExtension::composeMessenger(const std::string&, const Texts&) {
  rt::log("open compose FB Messenger Composer when installed on iOS");
}

void KorvelVideoShareExtension::saveVideoToCameraRoll(const Texts&) { rt::log("save to camera roll when installed on iOS"); }

void KorvelVideoShareExtension::composeInstagram(const Texts&) {
  rt::log("open compose Instagram Composer when installed on iOS");
}

}  // namespace stub
