#include "hosts/headless/ShareSide.hpp"

namespace hosts {

void RecordingShareSide::call(const std::string& function, const std::vector<rt::NativeArg>& args,
                              const StatusSink& status) {
  _calls.push_back({function, args});
  // The composers open in the other app; saving to the camera roll stays in this one.
  if (function == "saveVideoToCameraRoll") return;
  status("shared", function);
  _life.setActive(false);
  if (_handOverMs > 0) _comeBack.start(_handOverMs, false, [this] { _life.setActive(true); });
}

}  // namespace hosts
