#pragma once
#include <string>
#include <vector>

#include "server/AccountServer.hpp"

namespace accounts {

struct CommandLine {
  Config config;
  std::string db;          // a SQLite file, or a postgresql:// address
  std::string importFrom;  // a SQLite file to copy into the PostgreSQL database, then exit
  bool help = false;
  bool version = false;
};

inline constexpr const char* USAGE =
    "usage: quillaby-accounts --db FILE|URI [--listen HOST:PORT] [--base-path /PREFIX/] [--forwarded-header NAME]\n"
    "                         [--ipv6-prefix BITS]\n"
    "       quillaby-accounts --db URI --import-sqlite FILE\n"
    "  --db FILE                the SQLite file of the accounts (made when missing)\n"
    "  --db URI, --db-url URI   a PostgreSQL database, postgresql://user:password@host:port/name, which\n"
    "                           several instances may share\n"
    "  --import-sqlite FILE     copy the accounts of a SQLite file into the PostgreSQL database and exit\n"
    "  --listen HOST:PORT       where to listen (default 127.0.0.1:8787; port 0 picks a free one)\n"
    "  --base-path /PREFIX/     the folder that holds the three scripts (default /)\n"
    "  --forwarded-header NAME  take the client's address from this header, set by a TLS front\n"
    "  --ipv6-prefix BITS       how much of an IPv6 address names one client for the limits (default 64)\n"
    "  --help, --version        print this text, or the version, and exit\n"
    "The first line on stdout is the base address served, e.g. http://127.0.0.1:8787/\n";

// Throws std::invalid_argument with a message for the user.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace accounts
