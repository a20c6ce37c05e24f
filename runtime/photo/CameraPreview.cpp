/*
 * Webcam frames are shown in an overlay on the stage until the shutter, the cancel button or a
 * webcam failure ends it. open() builds the overlay first and then creates the webcam, whose
 * callbacks post to the loop and hold the preview only weakly. All three endings go through
 * finish(), which tears the screen down and then answers; an empty _done marks the preview as
 * over. A preview destroyed earlier gives no answer.
 */
#include "runtime/photo/CameraPreview.hpp"

#include <turbojpeg.h>

#include <cairo.h>

#include <algorithm>
#include <optional>

#include "runtime/core/Files.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"

namespace rt::photo {
namespace {

constexpr const char* kShotFile = "photos/camera-shot.jpg";

// The frame's rows are packed, so the pitch is width * 4: 2560 bytes for 640 pixels. TurboJPEG
// allocates the output because out starts null, so the buffer must go back through tjFree once its
// bytes are copied. A failure gives nullopt.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const Webcam::Frame& frame) {
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, reinterpret_cast<const unsigned char*>(frame.pixels.data()), frame.width, frame.width * 4,
                       frame.height, TJPF_BGRA, &out, &size, TJSAMP_420, 92, TJFLAG_ACCURATEDCT);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (rc == 0) bytes.emplace(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// draw works around the origin in units where a radius of 50 fills the button. Scaling by size /
// 100 then gives the real size: 216 means a scale of 2.16 and a diameter of 216.
std::shared_ptr<Container> button(const char* name, double size, const std::function<void(Shape&)>& draw) {
  auto b = std::make_shared<Container>();
  b->name = name;
  auto face = std::make_shared<Shape>();
  draw(*face);
  face->setScaleX(size / 100);
  face->setScaleY(size / 100);
  b->addChild(face);
  return b;
}

}  // namespace

std::shared_ptr<CameraPreview> CameraPreview::open(Stage& stage, CameraInput input, Done done) {
  auto preview = std::shared_ptr<CameraPreview>(new CameraPreview(stage, std::move(done)));
  // Not done in the constructor, because weak_from_this() in build() needs a shared pointer that
  // already owns the preview.
  preview->build();
  std::weak_ptr<CameraPreview> weak = preview;
  auto posted = preview->_framePosted;
  preview->_webcam = std::make_unique<Webcam>(
      std::move(input),
      [weak, posted] {
        // One redraw waiting at a time: the loop shows the newest frame when it gets to it.
        if (posted->exchange(true)) return;
        // The flag is cleared before drawing, so a frame that arrives meanwhile queues another
        // redraw.
        rt::post([weak, posted] {
          *posted = false;
          if (auto self = weak.lock()) self->showFrame();
        });
      },
      [weak](std::string why) {
        rt::post([weak, why = std::move(why)] {
          if (auto self = weak.lock()) self->finish({Answer::Kind::Failed, {}, why});
        });
      });
  return preview;
}

CameraPreview::CameraPreview(Stage& stage, Done done) : _stage(stage), _done(std::move(done)) {}

CameraPreview::~CameraPreview() {
  _webcam.reset();
  if (_overlay && _overlay->parent()) _overlay->parent()->removeChild(_overlay.get());
}

void CameraPreview::build() {
  double w = _stage.fullScreenWidth(), h = _stage.fullScreenHeight();
  _overlay = std::make_shared<Container>();
  _overlay->name = "cameraPreview";
  auto backdrop = std::make_shared<Shape>();
  backdrop->beginFill(0x000000);
  backdrop->drawRect(0, 0, w, h);
  backdrop->endFill();
  _overlay->addChild(backdrop);
  _picture = std::make_shared<Picture>(nullptr, true);
  _overlay->addChild(_picture);

  // On a 1080 by 1920 stage unit is 216: the shutter is centred at (540, 1704) and the cancel
  // button, 129.6 wide, at (172.8, 1704).
  double unit = std::min(w, h) / 5;
  auto shutter = button("btnShutter", unit, [](Shape& s) {
    s.beginFill(0xFFFFFF);
    s.drawCircle(0, 0, 50);
    s.endFill();
    s.beginFill(0xFF7A66);
    s.drawCircle(0, 0, 38);
    s.endFill();
  });
  shutter->setX(w / 2);
  shutter->setY(h - unit);
  auto cancel = button("btnCancelCamera", unit * 0.6, [](Shape& s) {
    s.beginFill(0xFFFFFF, 0.9);
    s.drawCircle(0, 0, 50);
    s.endFill();
    s.beginFill(0x4B3A5E);
    // A cross of two bars.
    s.moveTo(-28, -18);
    s.lineTo(-18, -28);
    s.lineTo(28, 18);
    s.lineTo(18, 28);
    s.closePath();
    s.moveTo(18, -28);
    s.lineTo(28, -18);
    s.lineTo(-18, 28);
    s.lineTo(-28, 18);
    s.closePath();
    s.endFill();
  });
  cancel->setX(unit * 0.8);
  cancel->setY(h - unit);
  _overlay->addChild(shutter);
  _overlay->addChild(cancel);
  _stage.addChild(_overlay);

  std::weak_ptr<CameraPreview> weak = weak_from_this();
  _listeners.add(*shutter, "click", [weak](Event&) {
    if (auto self = weak.lock()) self->shutter();
  });
  _listeners.add(*cancel, "click", [weak](Event&) {
    if (auto self = weak.lock()) self->finish({Answer::Kind::Cancelled, {}, ""});
  });
}

void CameraPreview::showFrame() {
  Webcam::Frame frame;
  // A redraw posted earlier can still arrive after finish() has dropped the webcam.
  if (!_webcam || !_webcam->latest(frame)) return;
  ImagePtr image = _picture->image();
  if (!image || image->width() != frame.width || image->height() != frame.height) {
    image = std::make_shared<Image>(frame.width, frame.height, false);
  }
  cairo_surface_t* s = image->surface();
  cairo_surface_flush(s);
  auto* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // Copied row by row, because cairo's stride may be wider than a packed row. The flush before and
  // markDirty after are what cairo requires around direct writes to its pixels.
  for (int y = 0; y < frame.height; ++y)
    std::copy_n(frame.pixels.data() + static_cast<std::size_t>(y) * frame.width, frame.width,
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride));
  image->markDirty();
  _picture->setImage(image);
  // Fitted into the space above the buttons, centred.
  double w = _stage.fullScreenWidth(), h = _stage.fullScreenHeight() * 0.8;
  // The smaller ratio keeps the whole frame visible: 640 by 480 on a 1080 by 1920 stage gives
  // min(1.6875, 3.2), so 1080 by 810 at x 0, y 363.
  double scale = std::min(w / frame.width, h / frame.height);
  _picture->setScaleX(scale);
  _picture->setScaleY(scale);
  _picture->setX((w - frame.width * scale) / 2);
  _picture->setY((h - frame.height * scale) / 2);
}

void CameraPreview::shutter() {
  Webcam::Frame frame;
  if (!_webcam || !_webcam->latest(frame)) return;  // nothing to take yet
  std::string why = "cannot encode the shot";
  auto jpeg = encodeJpeg(frame);
  if (jpeg && files::writeBytes(kShotFile, *jpeg, &why)) return finish({Answer::Kind::Picked, {files::resolve(kShotFile), true}, ""});
  finish({Answer::Kind::Failed, {}, why});
}

void CameraPreview::finish(Answer answer) {
  if (!_done) return;
  // Emptied before anything else, so a second ending returns at once. done runs last, when no
  // member is needed any more, because it may release the owner's pointer to this preview.
  Done done = std::move(_done);
  _done = nullptr;
  _listeners.clear();
  _webcam.reset();
  if (_overlay->parent()) _overlay->parent()->removeChild(_overlay.get());
  done(std::move(answer));
}

}  // namespace rt::photo
