#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace rt::photo {

// Where the desktop's file chooser can be had: the XDG desktop portal on a session bus, else one of
// the chooser programs.
struct ChooserSetup {
  std::string busAddress;  // empty: $DBUS_SESSION_BUS_ADDRESS
  std::string programPath;  // where zenity and kdialog are looked for; empty: $PATH
  std::string title = "Choose a photo";
};

// One question to the user for a JPEG or PNG file. ask() blocks its (worker) thread until the user
// answers or cancel() is called from any thread.
class FileChooser {
 public:
  enum class Outcome { Picked, Cancelled, Failed };
  struct Result {
    Outcome outcome = Outcome::Failed;
    std::filesystem::path file;
    std::string why;
  };

  explicit FileChooser(ChooserSetup setup) : _setup(std::move(setup)) {}
  // The portal first; where none answers, zenity, then kdialog.
  Result ask();
  void cancel();
  // Some way to ask exists (a session bus to reach a portal on, or a chooser program).
  static bool available(const ChooserSetup& setup);

 private:
  enum class Tried { Answered, Unavailable };
  Tried askPortal(Result& result);
  Result askProgram(const std::filesystem::path& program, bool isZenity);

  ChooserSetup _setup;
  std::atomic<bool> _cancelled{false};
  std::mutex _mutex;  // guards the two handles below
  void* _portalContext = nullptr;  // the GMainContext the portal answer is waited on
  pid_t _child = 0;
};

}  // namespace rt::photo
