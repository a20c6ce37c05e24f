#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accounts::email {

// An e-mail as the server keeps it, and the key accounts are matched by.
struct Address {
  std::string text;  // NFC, without the spaces around it, case as typed
  std::string key;   // that, ASCII letters in lower case, the domain in its ASCII (punycode) form
};

enum class Refusal {
  None,
  // Characters nobody types or can see: controls, invalid UTF-8, format and bidi controls, spaces
  // inside, private-use and unassigned code points. A request with one is malformed.
  Characters,
  // Not an address: no local part, not one @, a domain without a dot or not a valid (IDN) name.
  Syntax,
};

// The address of what was typed, or why it is refused. Look-alikes fold to one key: "Mum@Example.com",
// " mum@example.com" with a no-break space after it, a decomposed accent and its composed form.
std::optional<Address> parse(std::string_view typed, Refusal* why = nullptr);

// The key of an e-mail stored before today's rules: the parsed key, or the old fold (ASCII spaces
// trimmed, ASCII letters in lower case) for one they refuse, so that such an account keeps its place.
std::string storedKey(std::string_view email);

// Today's keys of stored accounts, given earliest first: one whose key an earlier one has already is
// folded into that one (foldInto, its id); the others keep their place under their key. refused: the
// e-mail is one today's rules refuse (it keeps the old fold).
struct Refolded {
  long long id;
  std::string key;
  long long foldInto = 0;
  bool refused = false;
};
std::vector<Refolded> refold(const std::vector<std::pair<long long, std::string>>& earliestFirst);

}  // namespace accounts::email
