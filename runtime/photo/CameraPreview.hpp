#pragma once
#include <functional>
#include <memory>

#include "runtime/core/Events.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/photo/PhotoBackend.hpp"
#include "runtime/photo/Webcam.hpp"

namespace rt {
class Stage;
}

namespace rt::photo {

// The desktop camera's own screen, over the app: the live picture, a shutter and a cancel button
// (btnShutter, btnCancelCamera). It answers once: the shot as a JPEG file, a cancel, or a failure.
class CameraPreview : public std::enable_shared_from_this<CameraPreview> {
 public:
  using Done = std::function<void(Answer)>;
  static std::shared_ptr<CameraPreview> open(Stage& stage, CameraInput input, Done done);
  ~CameraPreview();

 private:
  CameraPreview(Stage& stage, Done done);
  void build();
  void showFrame();
  void shutter();
  void finish(Answer answer);

  Stage& _stage;
  Done _done;
  std::shared_ptr<Container> _overlay;
  std::shared_ptr<Picture> _picture;
  std::shared_ptr<Container> _button;
  std::unique_ptr<Webcam> _webcam;
  std::shared_ptr<std::atomic<bool>> _framePosted = std::make_shared<std::atomic<bool>>(false);
  Listeners _listeners;
};

}  // namespace rt::photo
