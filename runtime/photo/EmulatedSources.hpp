#pragma once
#include <map>
#include <memory>

#include "runtime/core/EmulatedDevice.hpp"
#include "runtime/photo/PhotoBackend.hpp"

namespace rt::photo {

// The emulated device's camera, photo library and image-picker extension, as its EmulatedDevice
// describes them when each is asked: each answers after its delay on the loop's clock, with its fixture
// or its failure. A permission request's answer sticks for the rest of the run, as a phone remembers it.
class EmulatedSources : public Backend {
 public:
  explicit EmulatedSources(std::shared_ptr<const EmulatedDevice> device);
  bool supported(Source source) override;
  std::string permissionStatus(Source source) override;
  void requestPermission(Source source, std::function<void(const std::string&)> answer) override;
  void open(Source source, std::function<void(Answer)> answer) override;
  bool pickerAvailable(Source source) override;
  void showPicker(Source source, std::function<void(PickerResult)> answer) override;

 private:
  // Runs fn after ms on the loop, unless this backend is gone by then.
  void later(double ms, std::function<void()> fn);

  const MediaSourceProfile& profileOf(Source source) const;
  const std::string& fixtureOf(Source source) const;

  std::shared_ptr<const EmulatedDevice> _device;
  std::map<Source, std::string> _answered;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace rt::photo
