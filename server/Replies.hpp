#pragma once
#include <string>

namespace accounts {

// The short texts of the server's own error replies.
inline const char* shortText(int status) {
  switch (status) {
    case 400: return "Bad request.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 413: return "Request too large.";
    case 414: return "Request too large.";
    case 415: return "Unsupported content.";
    case 429: return "Too many requests.";
    case 431: return "Too many or too large headers.";
    case 503: return "Server busy, try again.";
    default: return status >= 500 ? "Server error." : "Request refused.";
  }
}

inline const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// The log line of one request: time, operation, status, outcome, client address, milliseconds. Neither
// the e-mail nor anything from the body: people type passwords into the e-mail field too.
std::string requestLogLine(const std::string& op, int status, std::string outcome, const std::string& client, long ms);

}  // namespace accounts
