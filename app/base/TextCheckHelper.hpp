#pragma once
#include <string>

// The two tests on typed text of the sign-in forms.
class TextCheckHelper {
 public:
  // Nothing left once every white-space character is taken out.
  static bool isEmptyText(const std::string& text);
  // Somewhere in the text: local@domain.tld with a lower-case local part of [a-z0-9._-], a domain of
  // [a-z0-9.-], a full stop and two to four lower-case letters. No case folding.
  static bool isValidEmail(const std::string& text);
};
