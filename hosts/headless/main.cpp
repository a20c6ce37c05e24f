// quillaby-headless: runs the app on an emulated device under a virtual clock and drives it with
// step scripts.
#include <iostream>
#include <sstream>

#include "app/AppSettings.hpp"
#include "hosts/common/HostOptions.hpp"
#include "hosts/common/TestScene.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "hosts/headless/Script.hpp"
#include "runtime/core/Log.hpp"

namespace {

// The caller picks the stream: a request for help prints to standard output, a usage error to
// standard error.
void usage(std::ostream& out) {
  out << "usage: quillaby-headless [options] <script>... ('-' reads standard input)\n"
      << hosts::commonUsage("a fresh temporary folder, removed after")
      << "  --verbose                   copy the app's log to standard error\n"
         "steps, one a line ('#' starts a comment):\n"
      << hosts::stepReference();
}

}  // namespace

// Exit codes: 0 when the scripts finish or only information was asked for, 1 when a script does
// not parse or a step fails, 2 for a usage error or any other exception.
int main(int argc, char** argv) {
  hosts::CommonOptions common;
  bool verbose = false;
  std::vector<std::string> scripts;
  try {
    hosts::HostArgs args(argc, argv);
    while (args.next()) {
      std::string a = args.arg();
      // The shared options get the first look; an argument taken here never reaches the tests
      // below.
      if (args.common(common)) continue;
      if (a == "--verbose") {
        verbose = true;
      } else if (a == "--help" || a == "-h") {
        usage(std::cout);
        return 0;
      } else if (a.starts_with("--")) {
        throw hosts::UsageError("unknown option " + a);
      } else {
        scripts.push_back(a);
      }
    }
    // Checked after the loop, so the order of the arguments does not matter.
    if (!common.listProfiles && !common.version && scripts.empty()) throw hosts::UsageError("no script given");
  } catch (const hosts::UsageError& e) {
    std::cerr << "quillaby-headless: " << e.what() << "\n";
    usage(std::cerr);
    return 2;
  }
  if (common.version) {
    std::cout << "quillaby-headless " << AppSettings::VERSION << "\n";
    return 0;
  }
  if (common.listProfiles) {
    for (const auto& name : hosts::profileNames()) std::cout << name << "\n";
    return 0;
  }

  hosts::HeadlessOptions options;
  options.profile = common.profile;
  options.fixturesRoot = common.fixturesRoot;
  options.dataDir = common.dataDir;
  options.startApp = !common.testScene;
  options.echoLog = verbose;
  // The host passes lines on to the sink it replaces; the built-in default is not one it can call.
  if (verbose) rt::setLogSink([](const std::string& line) { std::cerr << line << '\n'; });
  // One address serves both the account calls and the probe; left empty, the app's own defaults
  // stand.
  if (!common.accountServer.empty()) options.app.accountServerUrl = options.app.probeUrl = common.accountServer;
  try {
    hosts::HeadlessHost host(options);
    // Declared after the host, so this reference to the scene is released before the host is
    // destroyed.
    std::shared_ptr<rt::Container> scene;
    if (common.testScene) scene = hosts::addTestScene(host.stage());
    // All scripts share one host: each starts from the state the previous one left, and the first
    // exception skips the rest.
    for (const auto& script : scripts) {
      if (script == "-") {
        std::ostringstream text;
        text << std::cin.rdbuf();
        host.run(text.str(), "<stdin>");
      } else {
        host.runFile(script);
      }
    }
  } catch (const hosts::ScriptError& e) {
    // ScriptError is a std::runtime_error, so its handler has to come before the general one,
    // which would answer 2. Its message already names the source and line.
    std::cerr << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "quillaby-headless: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
