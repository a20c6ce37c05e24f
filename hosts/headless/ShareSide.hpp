#pragma once
#include <string>
#include <vector>

#include "runtime/core/AppLife.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/native/NativeExtension.hpp"

namespace hosts {

// The native side of the share extension on an emulated iPhone or iPad: it keeps every call for
// tests to read, and hands the user over to the other app the way a phone does: the app goes to the
// background, and comes back after the profile's hand-over time (or never, when it has none).
class RecordingShareSide : public rt::NativeSide {
 public:
  struct Call {
    std::string function;
    std::vector<rt::NativeArg> args;
  };

  RecordingShareSide(rt::AppLife& life, double handOverMs) : _life(life), _handOverMs(handOverMs) {}
  void call(const std::string& function, const std::vector<rt::NativeArg>& args, const StatusSink& status) override;
  const std::vector<Call>& calls() const { return _calls; }

 private:
  rt::AppLife& _life;
  double _handOverMs;
  std::vector<Call> _calls;
  rt::Timer _comeBack;
};

}  // namespace hosts
