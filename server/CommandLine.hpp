#pragma once
#include <string>
#include <vector>

#include "server/AccountServer.hpp"

namespace accounts {

struct CommandLine {
  Config config;
  std::string dbPath;
  bool help = false;
};

inline constexpr const char* USAGE =
    "usage: quillaby-accounts --db FILE [--listen HOST:PORT] [--base-path /PREFIX/] [--forwarded-header NAME]\n"
    "  --db FILE                the SQLite file of the accounts (made when missing)\n"
    "  --listen HOST:PORT       where to listen (default 127.0.0.1:8787; port 0 picks a free one)\n"
    "  --base-path /PREFIX/     the folder that holds the three scripts (default /)\n"
    "  --forwarded-header NAME  take the client's address from this header, set by a TLS front\n"
    "The first line on stdout is the base address served, e.g. http://127.0.0.1:8787/\n";

// Throws std::invalid_argument with a message for the user.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace accounts
