#pragma once
#include <string>
#include <string_view>

namespace accounts::email {

// False when the e-mail holds a control character or is not valid UTF-8: nobody types those, and a
// stored one would reach logs and replies.
bool isAcceptable(std::string_view email);

// The form accounts are matched by: without the spaces around it, ASCII letters in lower case. People
// type "Mum@example.com" one day and "mum@example.com " the next; both are one account.
std::string key(std::string_view email);

}  // namespace accounts::email
