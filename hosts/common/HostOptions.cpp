/*
 * Reads a host's command line by moving one cursor over argv. A host steps with next() and offers
 * each argument to common(), which stores a recognised option in CommonOptions and pulls in its
 * value through value(). Since value() moves the cursor too, the host's following next() lands on
 * the next option. Bad input leaves as a UsageError.
 */
#include "hosts/common/HostOptions.hpp"

#include <cstdlib>

namespace hosts {

std::string HostArgs::value() {
  std::string option = arg();
  // The option's name is copied first, because next() moves the cursor off it and the message
  // still needs it.
  if (!next()) throw UsageError(option + " needs a value");
  return arg();
}

double HostArgs::milliseconds() {
  std::string option = arg();
  std::string text = value();
  char* end = nullptr;
  double ms = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "250" passes, while "250ms" stops at the "m" and "abc"
  // converts nothing.
  if (end == text.c_str() || *end || ms < 0) throw UsageError(option + " needs milliseconds, got \"" + text + "\"");
  return ms;
}

bool HostArgs::common(CommonOptions& o) {
  std::string a = arg();
  if (a == "--profile") {
    o.profile = value();
  } else if (a == "--fixtures") {
    o.fixturesRoot = value();
  } else if (a == "--data") {
    o.dataDir = value();
  } else if (a == "--account-server") {
    o.accountServer = value();
    // The app appends script names to it.
    if (!o.accountServer.ends_with('/')) o.accountServer += '/';
  } else if (a == "--scene") {
    std::string scene = value();
    if (scene != "test") throw UsageError("unknown scene \"" + scene + "\" (known: test)");
    o.testScene = true;
  } else if (a == "--list-profiles") {
    o.listProfiles = true;
  } else if (a == "--version") {
    o.version = true;
  } else {
    // The cursor has not moved here, so the caller can still try the argument as one of its own.
    return false;
  }
  return true;
}

std::string commonUsage(const std::string& dataDefault) {
  return "  --profile <name|file.json>  the emulated device (default: desktop; see --list-profiles)\n"
         "  --fixtures <dir>            folder the profile's fixture paths are relative to\n"
         "                              (default: the installed emulator files, else the source tree)\n"
         "  --data <dir>                the app's storage folder\n"
         "                              (default: " +
         dataDefault +
         ")\n"
         "  --account-server <url>      the account server's base address, also the reachability\n"
         "                              probe (default: the built-in one)\n"
         "  --scene test                show the hosts' test scene instead of the app\n"
         "  --list-profiles             print the compiled-in profiles and exit\n"
         "  --version                   print the version and exit\n";
}

}  // namespace hosts
