/*
 * Turns the argument list into a CommandLine, throwing std::invalid_argument at the first problem
 * found. A single pass handles the flags that stand alone, rejects unknown names, then takes the
 * following argument as the option's value. Rules that involve several options wait until the loop
 * ends, so options may come in any order.
 */
#include "server/CommandLine.hpp"

#include <charconv>
#include <stdexcept>

#include "server/PgPool.hpp"

namespace accounts {
namespace {

void parseListen(const std::string& text, Config& config) {
  // Splits at the last colon because an IPv6 host has its own: "[::1]:8787" gives "[::1]", then
  // "::1" once the brackets go, and port 8787.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw std::invalid_argument("--listen wants HOST:PORT");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port = text.substr(colon + 1);
  int value = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is not part of the number, so comparing end
  // rejects "80x"; ec catches overflow and text without digits.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
    throw std::invalid_argument("--listen: bad port '" + port + "'");
  }
  config.host = host;
  config.port = value;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      cl.help = true;
      continue;
    }
    if (a == "--version") {
      cl.version = true;
      continue;
    }
    if (a != "--listen" && a != "--db" && a != "--db-url" && a != "--import-sqlite" && a != "--base-path" &&
        a != "--forwarded-header" && a != "--ipv6-prefix") {
      throw std::invalid_argument("unknown option '" + a + "'");
    }
    if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
    // Advancing i here keeps the loop from reading the value as an option, even when it starts
    // with dashes.
    const std::string& v = args[++i];
    if (a == "--listen") parseListen(v, cl.config);
    if (a == "--db") cl.db = v;
    if (a == "--db-url") {
      if (!isPostgresUri(v)) throw std::invalid_argument("--db-url wants a postgresql:// address");
      cl.db = v;
    }
    if (a == "--import-sqlite") cl.importFrom = v;
    if (a == "--ipv6-prefix") {
      int bits = -1;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), bits);
      if (ec != std::errc() || end != v.data() + v.size() || bits < 1 || bits > 128) throw std::invalid_argument("--ipv6-prefix wants 1 to 128");
      cl.config.throttle.ipv6PrefixBits = bits;
    }
    if (a == "--forwarded-header") {
      cl.config.forwardedHeader = v;
      // Every connection then comes from the front, which limits connections per client itself.
      cl.config.connectionsPerAddress = 0;
    }
    if (a == "--base-path") {
      cl.config.basePath = normalizeBasePath(v);
      if (cl.config.basePath.empty()) throw std::invalid_argument("--base-path may hold only letters, digits and - _ . ~ /");
    }
  }
  // An empty --db value counts as missing; --help and --version work without one.
  if (!cl.help && !cl.version && cl.db.empty()) throw std::invalid_argument("--db is required");
  if (!cl.importFrom.empty() && !isPostgresUri(cl.db)) throw std::invalid_argument("--import-sqlite goes with a postgresql:// --db");
  return cl;
}

}  // namespace accounts
