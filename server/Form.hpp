#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accounts {

using Form = std::vector<std::pair<std::string, std::string>>;

// Parses an application/x-www-form-urlencoded body strictly: every field is name=value, '+' is a
// space, '%' is followed by two hex digits, no NUL byte raw or encoded, no name or value longer than
// maxBytes once decoded. On failure returns false and says why in error.
bool parseForm(std::string_view body, std::size_t maxBytes, Form& out, std::string& error);

}  // namespace accounts
