#pragma once
#include <memory>
#include <thread>

#include "runtime/photo/CameraPreview.hpp"
#include "runtime/photo/FileChooser.hpp"
#include "runtime/photo/PhotoBackend.hpp"
#include "runtime/photo/Webcam.hpp"

namespace rt {
class Stage;
}

namespace rt::photo {

// A desktop's photo sources: the photo library is the desktop's file chooser (and a picture dropped
// on the window while it is open); the camera is a webcam with the app's own preview. Nothing asks
// for permission here, and there is no image-picker extension.
class DesktopSources : public Backend, public std::enable_shared_from_this<DesktopSources> {
 public:
  struct Setup {
    ChooserSetup chooser;
    // Unset url: the first V4L2 capture device, looked for when asked.
    CameraInput camera;
  };

  DesktopSources(Stage& stage, Setup setup);
  ~DesktopSources() override;

  bool supported(Source source) override;
  std::string permissionStatus(Source) override { return "granted"; }
  void requestPermission(Source source, std::function<void(const std::string&)> answer) override;
  void open(Source source, std::function<void(Answer)> answer) override;
  bool pickerAvailable(Source) override { return false; }
  void showPicker(Source source, std::function<void(PickerResult)> answer) override;
  void fileDropped(const std::filesystem::path& file) override;

 private:
  void browse(std::function<void(Answer)> answer);
  // Ends the pending browse with this answer (the first one wins).
  void answerBrowse(Answer answer);
  void endChooser();

  Stage& _stage;
  Setup _setup;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::function<void(Answer)> _browseAnswer;
  std::shared_ptr<FileChooser> _chooser;
  std::thread _chooserThread;
  std::shared_ptr<CameraPreview> _preview;
};

}  // namespace rt::photo
