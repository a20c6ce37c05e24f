/*
 * Builds a scene of shapes, labels and an input field whose listeners redraw or move the shapes,
 * so that input shows on the screen. addTestScene makes the object, build() fills it and hooks up
 * the listeners, and then it goes on the stage. Children are placed in design units; fit() alone
 * maps those to the screen, by scaling and placing the whole container, and runs again after the
 * turn button changes the orientation. The gesture and marker handlers therefore convert what they
 * get in stage coordinates before they move a shape.
 */
#include "hosts/common/TestScene.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "runtime/core/Device.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/text/TextField.hpp"

namespace hosts {
namespace {

// The app's design space: the scene fits it to the screen the same way.
constexpr double kDesignW = 697, kDesignH = 1239;
constexpr std::uint32_t kCard = 0xFFF4D6, kOrange = 0xFF8C1A, kBlue = 0x2F6FDE, kGreen = 0x3BAA5C,
                        kPhoto = 0x8E44AD, kMarker = 0xE0202A,
                        kAwake = 0x3BAA5C, kAsleep = 0x9A9A9A, kBack = 0x1ABC9C;

// Drawn from its own origin and then placed, so a handler can clear and redraw the shape at 0, 0
// without knowing where it stands.
rt::ShapePtr box(const char* name, std::uint32_t rgb, double x, double y, double w, double h) {
  auto s = std::make_shared<rt::Shape>();
  s->name = name;
  s->beginFill(rgb);
  s->drawRoundRect(0, 0, w, h, 40);
  s->endFill();
  s->setPosition(x, y);
  return s;
}

// Text that does not catch presses, so a label never hides its button from a finger.
std::shared_ptr<rt::TextField> label(const std::string& text, double x, double baseline, double size,
                                     std::uint32_t rgb, rt::TextAlign align) {
  auto t = std::make_shared<rt::TextField>();
  rt::TextFormat f;
  f.size = size;
  // The centred labels are the button captions; the left-aligned device lines stay in normal
  // weight.
  f.bold = align == rt::TextAlign::Center;
  f.color = rgb;
  f.align = align;
  t->setTextFormat(f);
  t->setAnchor({x, baseline});
  t->setText(text);
  t->setMouseEnabled(false);
  return t;
}

class TestScene : public rt::Container {
 public:
  explicit TestScene(rt::Stage& stage) : _stage(stage) {}

  void build() {
    name = "testScene";
    _stage.setMultitouchMode("gesture");
    _bg = std::make_shared<rt::Shape>();
    _bg->name = "bg";
    addChild(_bg);

    auto color = box("btnColor", kOrange, 60, 80, 300, 120);
    addChild(color);
    // The redraw repeats the size and corner given to box(): change one and the button changes
    // shape at its first click.
    _listeners.add(*color, "click", [this, color = color.get()](rt::Event&) {
      _blue = !_blue;
      color->clear();
      color->beginFill(_blue ? kBlue : kOrange);
      color->drawRoundRect(0, 0, 300, 120, 40);
      color->endFill();
    });

    auto turn = box("btnTurn", kGreen, 60, 240, 300, 120);
    addChild(turn);
    _listeners.add(*turn, "click", [this](rt::Event&) {
      bool portrait = _stage.orientation() == rt::Orientation::Portrait;
      // fit() reads the orientation and size back from the stage, so it has to come after the
      // turn.
      _stage.setOrientation(portrait ? rt::Orientation::LandscapeRight : rt::Orientation::Portrait);
      fit();
    });

    // Siblings added after the buttons, so they are drawn over them. 210 is the buttons' middle:
    // 60 + 300 / 2.
    addChild(label("Colour", 210, 156, 44, 0xFFFFFF, rt::TextAlign::Center));
    addChild(label("Turn", 210, 316, 44, 0xFFFFFF, rt::TextAlign::Center));
    const rt::DeviceProfile& d = rt::device();
    std::ostringstream size;
    size << d.screenWidth << " x " << d.screenHeight << " px, " << d.density << " dpi"
         << (d.model.empty() ? "" : ", " + d.model);
    addChild(label(d.name + ": " + d.os, 60, 560, 28, 0x5A5A5A, rt::TextAlign::Left));
    addChild(label(size.str(), 60, 600, 28, 0x5A5A5A, rt::TextAlign::Left));

    auto field = std::make_shared<rt::TextField>(rt::TextField::Type::Input);
    field->name = "txtName";
    rt::TextFormat format;
    format.size = 44;
    field->setTextFormat(format);
    field->setBox({0, 0, 560, 80});
    field->setPadding(12);
    field->setBackground(0xFFFFFF, 0x9A9A9A, 12);
    field->setPosition(60, 400);
    addChild(field);

    // Drawn about its centre, so it zooms about itself.
    auto photo = std::make_shared<rt::Shape>();
    photo->name = "mcPhoto";
    photo->beginFill(kPhoto);
    photo->drawRect(-100, -100, 200, 200);
    photo->endFill();
    photo->setPosition(500, 180);
    addChild(photo);
    rt::Shape* p = photo.get();
    // startDrag takes a shared pointer, but a listener that held one would keep the photo alive;
    // the weak one is locked at each press.
    std::weak_ptr<rt::Shape> weakPhoto = photo;
    _listeners.add(*photo, "pointerDown", [this, weakPhoto](rt::Event&) {
      if (auto me = weakPhoto.lock()) _stage.startDrag(me, false, std::nullopt);
    });
    // Heard on the stage, since the finger may be lifted away from the photo.
    _listeners.add(_stage, "pointerUp", [this](rt::Event&) { _stage.stopDrag(); });
    _listeners.add(*photo, "gestureZoom", [this, p](rt::Event& e) {
      // About the point under the fingers, as a pinch does.
      rt::Point at = globalToLocal({e.stageX, e.stageY});
      // The point under the fingers stays put: with the photo at 500, the fingers at 400 and a
      // scale of 1.1, x becomes 400 + 100 * 1.1 = 510.
      p->setPosition(at.x + (p->x() - at.x) * e.scaleX, at.y + (p->y() - at.y) * e.scaleY);
      p->setScale(p->scaleX() * e.scaleX, p->scaleY() * e.scaleY);
    });
    _listeners.add(*photo, "gesturePan", [this, p](rt::Event& e) {
      // The offset is in stage units and the photo's place in design units: at a scene scale of 2,
      // an offset of 40 moves it by 20.
      p->setPosition(p->x() + e.offsetX / scaleX(), p->y() + e.offsetY / scaleY());
    });

    _life = std::make_shared<rt::Shape>();
    _life->name = "mcLife";
    _life->setPosition(640, 30);
    _life->setMouseEnabled(false);
    addChild(_life);
    showLife(kAwake);
    _listeners.add(_stage, "deactivate", [this](rt::Event&) { showLife(kAsleep); });
    _listeners.add(_stage, "activate", [this](rt::Event&) { showLife(kBack); });

    _marker = std::make_shared<rt::Shape>();
    _marker->name = "mcMarker";
    _marker->beginFill(kMarker);
    _marker->drawCircle(0, 0, 14);
    _marker->endFill();
    _marker->setMouseEnabled(false);
    _marker->setVisible(false);
    addChild(_marker);
    // The listener sits on the scene and the marker takes no presses, so the dot does not block
    // the next press at the same place.
    _listeners.add(*this, "pointerDown", [this](rt::Event& e) {
      rt::Point at = globalToLocal({e.stageX, e.stageY});
      _marker->setPosition(at.x, at.y);
      _marker->setVisible(true);
    });
    fit();
  }

 private:
  void showLife(std::uint32_t rgb) {
    _life->clear();
    _life->beginFill(rgb);
    _life->drawCircle(0, 0, 22);
    _life->endFill();
  }

  // Portrait: the design space fitted and centred across; landscape: its long side along the width.
  void fit() {
    double w = _stage.fullScreenWidth(), h = _stage.fullScreenHeight();
    bool portrait = _stage.orientation() == rt::Orientation::Portrait;
    // The smaller ratio wins, so nothing is cut off. A portrait screen of 1394 x 1239 gives min(2,
    // 1) = 1 and a left margin of floor(697 / 2) = 348. In landscape the design sides swap: 2478 x
    // 697 gives min(1, 2) = 1, placed at 0.
    double s = portrait ? std::min(w / kDesignW, h / kDesignH) : std::min(h / kDesignW, w / kDesignH);
    setScale(s);
    setPosition(portrait ? std::floor((w - kDesignW * s) / 2) : 0, 0);
    _bg->clear();
    _bg->beginFill(kCard);
    _bg->drawRect(0, 0, portrait ? kDesignW : kDesignH, portrait ? kDesignH : kDesignW);
    _bg->endFill();
  }

  rt::Stage& _stage;
  rt::ShapePtr _bg, _marker, _life;
  // The handlers capture this and raw child pointers, so they must not outlast the scene.
  rt::Listeners _listeners;
  bool _blue = false;
};

}  // namespace

// The scene keeps a reference to the stage, which has to outlive it.
std::shared_ptr<rt::Container> addTestScene(rt::Stage& stage) {
  auto scene = std::make_shared<TestScene>(stage);
  scene->build();
  stage.addChild(scene);
  return scene;
}

}  // namespace hosts
