#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

#include "hosts/common/Profiles.hpp"

namespace hosts {

// A command line that cannot be followed; the hosts print it with their usage and exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What both hosts take: --profile, --fixtures, --data, --account-server, --scene test, --list-profiles, --version.
struct CommonOptions {
  std::string profile = "desktop";
  std::filesystem::path fixturesRoot = defaultFixturesRoot();
  std::filesystem::path dataDir;
  // The account server's base address, also probed for reachability; empty: the built-in one.
  std::string accountServer;
  bool testScene = false;
  bool listProfiles = false;
  bool version = false;
};

// Walks a command line one argument at a time.
class HostArgs {
 public:
  HostArgs(int argc, char** argv) : _argc(argc), _argv(argv) {}
  bool next() { return ++_i < _argc; }
  std::string arg() const { return _argv[_i]; }
  // The value after the current option; UsageError when there is none.
  std::string value();
  double milliseconds();
  // Takes the current argument when it is one of the common options.
  bool common(CommonOptions& options);

 private:
  int _argc;
  char** _argv;
  int _i = 0;
};

// The usage lines of the common options; dataDefault says where the host keeps the app's storage.
std::string commonUsage(const std::string& dataDefault);

}  // namespace hosts
