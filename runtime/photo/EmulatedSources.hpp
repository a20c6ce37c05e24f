#pragma once
#include <map>
#include <memory>

#include "runtime/photo/PhotoBackend.hpp"

namespace rt::photo {

// The emulated device's camera, photo library and image-picker extension, as rt::device() describes
// them: each answers after its delay on the loop's clock, with the profile's fixture or its failure.
// A permission request's answer sticks for the rest of the run, as a phone remembers it.
class EmulatedSources : public Backend {
 public:
  EmulatedSources();
  bool supported(Source source) override;
  std::string permissionStatus(Source source) override;
  void requestPermission(Source source, std::function<void(const std::string&)> answer) override;
  void open(Source source, std::function<void(Answer)> answer) override;
  bool pickerAvailable(Source source) override;
  void showPicker(Source source, std::function<void(PickerResult)> answer) override;

 private:
  // Runs fn after ms on the loop, unless this backend is gone by then.
  void later(double ms, std::function<void()> fn);

  std::map<Source, std::string> _answered;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace rt::photo
