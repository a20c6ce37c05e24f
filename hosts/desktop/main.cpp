// quillaby: the app in a desktop window that shows an emulated device's screen.
#include <iostream>

#include "app/AppSettings.hpp"
#include "hosts/common/HostOptions.hpp"
#include "hosts/desktop/DesktopHost.hpp"
#include "runtime/core/Files.hpp"

namespace {

// The stream is the caller's choice because the same text answers --help on standard output and
// follows a mistake on standard error.
void usage(std::ostream& out) {
  out << "usage: quillaby [options]\n"
      << hosts::commonUsage("the XDG data folder")
      << "  --screenshot <file.png>     write the window's picture, then quit ...\n"
         "  --after <ms>                ... this long after the first frame (default 0)\n"
         "  --screenshot-at-quit <file.png>  write it when the window is closed or the app is\n"
         "                              asked to end (SIGTERM), then quit\n"
         "  --camera <format>:<input>   the camera as FFmpeg's device input names it (default: the\n"
         "                              first V4L2 device; lavfi:testsrc2 shows a test picture)\n"
         "  --state-log <file>          append the shown screen and popups there at each change\n";
}

}  // namespace

int main(int argc, char** argv) {
  hosts::CommonOptions common;
  hosts::DesktopOptions options;
  try {
    hosts::HostArgs args(argc, argv);
    while (args.next()) {
      std::string a = args.arg();
      // The shared options are tried first, so the names below are compared only when common() did
      // not take the argument.
      if (args.common(common)) continue;
      if (a == "--screenshot") {
        options.screenshot = args.value();
      } else if (a == "--screenshot-at-quit") {
        options.screenshot = args.value();
        options.screenshotAtQuit = true;
      } else if (a == "--after") {
        options.screenshotAfterMs = args.milliseconds();
      } else if (a == "--camera") {
        std::string v = args.value();
        // The split is at the first colon, so the input may hold more of them: v4l2:/dev/video0
        // gives the format v4l2 and the input /dev/video0. A missing format is refused, an empty
        // input is not.
        std::size_t colon = v.find(':');
        if (colon == std::string::npos || colon == 0) throw hosts::UsageError("--camera takes <format>:<input>");
        options.camera = {v.substr(0, colon), v.substr(colon + 1)};
      } else if (a == "--state-log") {
        options.stateLog = args.value();
      } else if (a == "--help" || a == "-h") {
        usage(std::cout);
        return 0;
      } else {
        throw hosts::UsageError("unknown argument " + a);
      }
    }
  } catch (const hosts::UsageError& e) {
    std::cerr << "quillaby: " << e.what() << "\n";
    usage(std::cerr);
    return 2;
  }
  // This and the profile list wait until the whole command line is read, so a wrong argument after
  // them still ends in the usage text and exit code 2.
  if (common.version) {
    std::cout << "quillaby " << AppSettings::VERSION << "\n";
    return 0;
  }
  if (common.listProfiles) {
    for (const auto& name : hosts::profileNames()) std::cout << name << "\n";
    return 0;
  }
  try {
    hosts::Profile profile = hosts::loadProfile(common.profile, common.fixturesRoot);
    options.profile = profile.device;
    options.emulator = profile.emulator;
    // This has to follow the copy of the profile above, which would otherwise overwrite the folder
    // given on the command line.
    if (!common.dataDir.empty()) options.profile.dataDir = common.dataDir.string();
    // Without a private folder the app does not start: families kept anywhere else could be read by others.
    if (options.profile.dataDir.empty()) rt::files::storageDir();
    options.testScene = common.testScene;
    if (!common.accountServer.empty()) options.app.accountServerUrl = options.app.probeUrl = common.accountServer;
    hosts::DesktopHost host(options);
    return host.run();
  } catch (const std::exception& e) {
    // A standard exception from loading the profile, or from making or running the host, ends here
    // with the same exit code as a wrong argument, but without the usage text.
    std::cerr << "quillaby: " << e.what() << "\n";
    return 2;
  }
}
