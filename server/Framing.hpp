#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace accounts {

// What the start of a connection's bytes says of its request's framing, judged by RFC 9112 on the raw
// header block, before any HTTP parser reads it: where parsers disagree (whitespace before a colon,
// obs-fold, control bytes, a repeated Host, a Transfer-Encoding other than exactly "chunked"), a
// front and this server could see two different requests in the same bytes.
struct Framing {
  enum class State { Incomplete, Fine, Refused };
  State state = State::Incomplete;
  int status = 0;       // when refused: 400, 414 or 431
  std::string outcome;  // when refused: what, for the log
};

// bytes: what has arrived so far (at most maxBytes + 1 of it is looked at).
Framing judgeHeaderBlock(std::string_view bytes, std::size_t maxBytes, unsigned maxHeaders);

}  // namespace accounts
