/*
 * Passes each share operation on to the native side through one extension context, opened in the
 * constructor and held until dispose. The operations all go through call, which is where a missing
 * context is checked, so none of them checks for itself. Nothing is returned to the caller.
 */
#include "app/extensions/social/device/KorvelVideoShareExtension.hpp"

#include "runtime/core/Log.hpp"

namespace device {

KorvelVideoShareExtension::KorvelVideoShareExtension() {
  try {
    // If this throws, m_extContext stays null, and that null is what later turns call and dispose
    // into no-ops.
    m_extContext = rt::ExtensionContext::createExtensionContext(EXTENSION_ID, "");
  } catch (const rt::ExtensionUnavailable& e) {
    rt::Event error(ERROR);
    error.code = std::string("Error: ") + e.what();
    rt::log(error.code);
    dispatch(error);
    return;
  }
  // What the native side reports is not needed: no call waits for an answer.
  _statusListener = m_extContext->on("status", [](rt::Event&) {});
}

KorvelVideoShareExtension::~KorvelVideoShareExtension() { dispose(); }

void KorvelVideoShareExtension::dispose() {
  // Makes a second call harmless, as when the owner disposes first and the destructor follows.
  if (!m_extContext) return;
  // The listener goes while the context still exists; the reset comes last because both steps
  // before it need the pointer.
  m_extContext->off(_statusListener);
  m_extContext->dispose();
  m_extContext.reset();
}

void KorvelVideoShareExtension::call(const std::string& function, const std::vector<rt::NativeArg>& args) {
  if (m_extContext) m_extContext->call(function, args);
}

void KorvelVideoShareExtension::composeMail(const std::string& subject, const std::string& messageBody,
                                            const Texts& toRecipients, const Texts& attachmentsData) {
  call("composeMail", {subject, messageBody, toRecipients, attachmentsData});
}

void KorvelVideoShareExtension::composeSMS(const std::string& messageBody, const Texts& toRecipients,
                                           const Texts& attachmentsData) {
  call("composeSMS", {messageBody, toRecipients, attachmentsData});
}

void KorvelVideoShareExtension::composeFacebook(const std::string& messageBody, const Texts& attachmentsData) {
  call("composeFacebook", {messageBody, attachmentsData});
}

void KorvelVideoShareExtension::composeMessenger(const std::string& messageBody, const Texts& attachmentsData) {
  call("composeMessenger", {messageBody, attachmentsData});
}

void KorvelVideoShareExtension::saveVideoToCameraRoll(const Texts& attachmentsData) {
  call("saveVideoToCameraRoll", {attachmentsData});
}

// The native function is named sendInstagram, unlike the method; the other operations use their
// own names.
void KorvelVideoShareExtension::composeInstagram(const Texts& attachmentsData) { call("sendInstagram", {attachmentsData}); }

}  // namespace device
