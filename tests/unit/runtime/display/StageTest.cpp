/*
 * Drives a Stage with made-up pointers, touches, keys and frames, and checks who hears them, where
 * the focus goes, what is painted and when a new picture is due. Each test builds a small scene of
 * boxes under the fixture's root container, or directly on the stage to lie above it, then acts
 * through the stage's own calls and compares what its listeners recorded. Time stands still unless
 * a test moves it: advancing the virtual-clock loop runs the frames that fall due, while a direct
 * tick runs one frame at once. Expected coordinates are worked out on a stage of 100 x 200.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/core/AppLife.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Shape.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/display/Tween.hpp"

using namespace rt;

namespace {

// The rectangle is drawn at the node's own origin and then placed by its position, so x() reads
// the left edge and a later setPosition or drag moves the box without an offset from its drawing.
ShapePtr box(double x, double y, double w, double h, std::uint32_t rgb = 0x808080) {
  auto s = std::make_shared<Shape>();
  s->beginFill(rgb);
  s->drawRect(0, 0, w, h);
  s->endFill();
  s->setPosition(x, y);
  return s;
}

struct StageFixture : ::testing::Test {
  // Declared before the stage, so it is constructed first and destroyed last.
  Loop loop{Loop::ClockKind::Virtual};
  Stage stage{100, 200};
  // The initialiser uses the stage, so this member must stay below it. The cast back to Container
  // holds because the node just handed to addChild is one.
  ContainerPtr root = std::static_pointer_cast<Container>(stage.addChild(std::make_shared<Container>()));
  StageFixture() { root->name = "root"; }

  // Every pointer event a node hears, as "type@name".
  std::vector<std::string> heard;
  // Only events whose target is the node itself are kept, so one that bubbles up from a child is
  // not recorded a second time. The name is read when the event arrives, not when listening
  // starts.
  void listen(const NodePtr& n) {
    for (const char* t : {"pointerOver", "pointerOut", "pointerDown", "pointerUp", "click"}) {
      // The node is captured as a raw pointer: a shared one, held by a listener on that same node,
      // would keep the node alive in a cycle. Keeping t is fine, since it points at a string
      // literal.
      n->on(t, [this, node = n.get(), t](Event& e) {
        if (e.target == node) heard.push_back(std::string(t) + "@" + node->name);
      });
    }
  }
  // Sends no move first, so whether a pointerOver is heard depends on where pointer 0 was before.
  void tap(double x, double y) {
    stage.pointerDown(0, x, y);
    stage.pointerUp(0, x, y);
  }
};

// A focusable field that records what reaches it.
class Field : public Shape, public InputTarget {
 public:
  Field() {
    beginFill(0xFFFFFF);
    drawRect(0, 0, 50, 20);
  }
  // The field is the display node and the input target in one, so it names itself.
  Node& focusNode() override { return *this; }
  void onFocusIn() override { log.push_back("in"); }
  void onFocusOut() override { log.push_back("out"); }
  void onTextInput(const std::string& s) override { log.push_back("text " + s); }
  void onKeyDown(const std::string& k) override { log.push_back("key " + k); }
  std::vector<std::string> log;
};

}  // namespace

// The table puts one box inside a group above another box and changes only the flags of the upper
// two; the part after it covers transparency, stage children and masks.
TEST_F(StageFixture, PointerGoesToTheTopmostNodeThatTakesIt) {
  struct Case {
    const char* what;
    std::function<void(Node& top, Container& group)> setUp;
    const char* expected;
  };
  auto clear = std::make_shared<Image>(40, 40);  // fully transparent
  const std::vector<Case> cases = {
      {"plain", [](Node&, Container&) {}, "top"},
      {"hidden", [](Node& t, Container&) { t.setVisible(false); }, "under"},
      {"mouse disabled: the pointer passes through", [](Node& t, Container&) { t.setMouseEnabled(false); }, "under"},
      {"group without mouse children takes the hit itself",
       [](Node&, Container& g) { g.setMouseChildren(false); }, "group"},
      {"group not mouse-enabled: its drawing's presses go to the group's parent",
       [](Node&, Container& g) { g.setMouseEnabled(false); }, "root"},
      {"group deaf for itself and its children",
       [](Node&, Container& g) {
         // Both flags are needed for this case: with only mouse children off the group takes the
         // press, and with only its own flag off the press goes to root, as the two cases before
         // show.
         g.setMouseChildren(false);
         g.setMouseEnabled(false);
       },
       "under"},
  };
  // The scene is built anew for each case, because setUp leaves its flags on the nodes.
  for (const auto& c : cases) {
    root->removeChildren();
    auto under = box(0, 0, 40, 40);
    under->name = "under";
    auto group = std::make_shared<Container>();
    group->name = "group";
    auto top = box(0, 0, 40, 40);
    top->name = "top";
    root->addChild(under);
    root->addChild(group);
    group->addChild(top);
    c.setUp(*top, *group);
    std::string got;
    // One listener on the stage sees presses on all nodes by bubbling; the target still names the
    // node that was hit.
    auto id = stage.on("pointerDown", [&](Event& e) { got = static_cast<Node*>(e.target)->name; });
    tap(20, 20);
    // The listener refers to this round's got, so it has to go before the string does.
    stage.off(id);
    EXPECT_EQ(got, c.expected) << c.what;
  }

  root->removeChildren();
  auto under = root->addChild(box(0, 0, 40, 40));
  under->name = "under";
  auto glass = std::make_shared<Picture>(clear);
  glass->name = "glass";
  root->addChild(glass);
  auto overlay = box(30, 30, 20, 20);
  overlay->name = "overlay";
  stage.addChild(overlay);  // above the root container
  std::string got;
  stage.on("pointerDown", [&](Event& e) { got = static_cast<Node*>(e.target)->name; });
  tap(10, 10);
  EXPECT_EQ(got, "under") << "transparent pixels of a picture don't catch";
  tap(35, 35);
  EXPECT_EQ(got, "overlay") << "children of the stage lie above the root";
  // The last tap left "overlay" in got, so an empty string shows that the listener ran, with the
  // nameless stage as target.
  tap(90, 190);
  EXPECT_EQ(got, "") << "nothing there: the stage itself";

  // The window covers 0 to 10 each way. At (5, 5) the masked box, added last, takes the press; at
  // (20, 20) it is cut away and the press falls through it and the glass to "under".
  auto window = root->addChild(box(0, 0, 10, 10));
  auto masked = root->addChild(box(0, 0, 40, 40));
  masked->name = "masked";
  masked->setMask(window);
  tap(5, 5);
  EXPECT_EQ(got, "masked");
  tap(20, 20);
  EXPECT_EQ(got, "under") << "a masked node catches only where its mask is";
}

// Box a spans x 0 to 40 and b spans 50 to 90, so the moves between 10 and 60 cross from one to the
// other.
TEST_F(StageFixture, OverOutDownUpAndClickOnlyWhenPressAndReleaseMeet) {
  auto a = root->addChild(box(0, 0, 40, 40));
  auto b = root->addChild(box(50, 0, 40, 40));
  a->name = "a";
  b->name = "b";
  listen(a);
  listen(b);
  double sx = 0, sy = 0;
  bool bubbled = false;
  // Listening on root rather than on the boxes shows that a click bubbles, and that it carries
  // stage coordinates.
  root->on("click", [&](Event& e) {
    bubbled = true;
    sx = e.stageX;
    sy = e.stageY;
  });

  stage.pointerMove(0, 10, 10);
  stage.pointerDown(0, 10, 10);
  stage.pointerMove(0, 60, 10);
  stage.pointerUp(0, 60, 10);
  EXPECT_EQ(heard, (std::vector<std::string>{"pointerOver@a", "pointerDown@a", "pointerOut@a", "pointerOver@b", "pointerUp@b"}));
  EXPECT_FALSE(bubbled) << "pressed on a, released on b: no click";

  heard.clear();
  // No pointerOver is expected: pointer 0 was left over b by the release above.
  tap(65, 5);
  EXPECT_EQ(heard, (std::vector<std::string>{"pointerDown@b", "pointerUp@b", "click@b"}));
  EXPECT_TRUE(bubbled);
  EXPECT_DOUBLE_EQ(sx, 65);
  EXPECT_DOUBLE_EQ(sy, 5);

  heard.clear();
  stage.pointerDown(3, 10, 10);
  stage.pointerUp(3, 10, 10);
  EXPECT_EQ(heard, (std::vector<std::string>{"pointerOver@a", "pointerDown@a", "pointerUp@a", "click@a", "pointerOut@a"}))
      << "a touch hovers on its own (the mouse stays over b) and a lifted finger hovers over nothing";
}

TEST_F(StageFixture, DragFollowsThePointerInsideItsBounds) {
  auto parent = std::static_pointer_cast<Container>(root->addChild(std::make_shared<Container>()));
  parent->setScale(2);  // the node moves in its parent's coordinates
  auto place = parent->addChild(box(0, 0, 10, 10));
  place->setPosition(10, 10);
  // The drag begins inside the press handler. The bounds run from y 5 with a height of -5, which
  // means 0 to 5, and x from 0 to 20, in the parent's units.
  place->on("pointerDown", [&](Event&) { stage.startDrag(place, false, Rect{0, 5, 20, -5}); });

  stage.pointerDown(0, 22, 22);  // 1 unit into the box
  // Stage (26, 24) is (13, 12) in the parent at scale 2. Less the offset of 1 that gives (12, 11),
  // and y is held to 5.
  stage.pointerMove(0, 26, 24);
  EXPECT_DOUBLE_EQ(place->x(), 12) << "the offset to the pointer is kept";
  EXPECT_DOUBLE_EQ(place->y(), 5) << "held to the bounds (corners in either order)";
  // Without bounds this would be (99, -51).
  stage.pointerMove(0, 200, -100);
  EXPECT_DOUBLE_EQ(place->x(), 20);
  EXPECT_DOUBLE_EQ(place->y(), 0);
  stage.stopDrag();
  stage.pointerMove(0, 30, 30);
  EXPECT_DOUBLE_EQ(place->x(), 20);

  // Starting a drag brings the node inside new bounds at once.
  stage.startDrag(place, false, Rect{0, 0, 5, 5});
  EXPECT_DOUBLE_EQ(place->x(), 5);
  EXPECT_DOUBLE_EQ(place->y(), 0);
  // Replaces the drag still under way, bounds included: y may now reach 30. Locked, the node's
  // origin sits on the pointer, so stage (40, 60) gives (20, 30) with no offset taken off.
  stage.startDrag(place, true, std::nullopt);
  stage.pointerMove(0, 40, 60);
  EXPECT_DOUBLE_EQ(place->x(), 20) << "locked on the pointer";
  EXPECT_DOUBLE_EQ(place->y(), 30);
}

// The same pinch is played in both modes, so the mode alone accounts for the difference.
TEST_F(StageFixture, TwoTouchesMakeGesturesOnlyInGestureMode) {
  auto target = root->addChild(box(0, 0, 100, 200));
  std::vector<std::string> got;
  int downs = 0;
  target->on("pointerDown", [&](Event&) { ++downs; });
  target->on("gesturePan", [&](Event& e) { got.push_back("pan " + std::to_string(int(e.offsetX)) + "," + std::to_string(int(e.offsetY))); });
  // std::to_string writes a double with six decimals, hence "2.000000" below.
  target->on("gestureZoom", [&](Event& e) { got.push_back("zoom " + std::to_string(e.scaleX)); });

  auto pinch = [&] {
    stage.pointerDown(1, 40, 100);
    stage.pointerDown(2, 60, 100);
    stage.pointerMove(2, 80, 100);  // distance 20 -> 40, midpoint 50 -> 60
    stage.pointerUp(2, 80, 100);
    stage.pointerUp(1, 40, 100);
  };
  pinch();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(downs, 2) << "without the mode, each touch is a pointer";

  stage.setMultitouchMode("gesture");
  downs = 0;
  pinch();
  EXPECT_EQ(got, (std::vector<std::string>{"pan 10,0", "zoom 2.000000"}));
  EXPECT_EQ(downs, 1) << "only the first touch stays a pointer";

  got.clear();
  // A zoom passed in whole, without touches, reaches the node as the same event with its factor
  // unchanged.
  stage.gestureZoom(50, 50, 1.5, 1.5);
  EXPECT_EQ(got, (std::vector<std::string>{"zoom 1.500000"}));
}

TEST_F(StageFixture, FocusFollowsPressesOnInputTargets) {
  auto field = std::make_shared<Field>();
  // The field sits one level below root, so the focusIn and focusOut heard on root have bubbled
  // through the holder.
  auto holder = std::static_pointer_cast<Container>(root->addChild(std::make_shared<Container>()));
  holder->addChild(field);
  root->addChild(box(0, 100, 50, 50));
  std::vector<std::string> events;
  root->on("focusIn", [&](Event&) { events.push_back("focusIn"); });
  root->on("focusOut", [&](Event&) { events.push_back("focusOut"); });

  tap(10, 10);
  EXPECT_EQ(stage.focus(), field.get());
  stage.textInput("hé");
  stage.keyDown("Backspace");
  // The box at y 100 is no input target, so pressing it takes the focus from the field and gives
  // it to nobody.
  tap(10, 120);
  EXPECT_EQ(stage.focus(), nullptr);
  stage.textInput("lost");
  EXPECT_EQ(field->log, (std::vector<std::string>{"in", "text hé", "key Backspace", "out"}));
  EXPECT_EQ(events, (std::vector<std::string>{"focusIn", "focusOut"}));
  // Without a focused field a key is the stage's own event, for the screen to take.
  std::vector<std::string> keys;
  stage.on("keyDown", [&](Event& e) { keys.push_back(e.code); });
  stage.keyDown("Plus");
  EXPECT_EQ(keys, std::vector<std::string>{"Plus"});
  EXPECT_EQ(field->log.back(), "out") << "the field that lost the focus takes no key";

  stage.setFocus(field.get());
  // The focus is asked for before the tick and must be gone already; the field's own "out" is
  // looked for only after the tick.
  holder->removeChild(field);
  EXPECT_EQ(stage.focus(), nullptr) << "a field off the stage has no focus";
  stage.tick();
  EXPECT_EQ(field->log.back(), "out");
}

// The sizes are read straight after setOrientation, with no tick or render between.
TEST_F(StageFixture, FullScreenSizeFollowsTheOrientationAtOnce) {
  EXPECT_EQ(stage.fullScreenWidth(), 100);
  EXPECT_EQ(stage.fullScreenHeight(), 200);
  stage.setOrientation(Orientation::LandscapeRight);
  EXPECT_EQ(stage.fullScreenWidth(), 200);
  EXPECT_EQ(stage.fullScreenHeight(), 100);
  const Image& pic = stage.render();
  EXPECT_EQ(pic.width(), 200);
  EXPECT_EQ(pic.height(), 100);
  stage.setOrientation(Orientation::Portrait);
  EXPECT_EQ(stage.fullScreenWidth(), 100);
}

// The pixel (40, 40) lies in both the red box and the green one, so green there shows that stage
// children are painted over the root. Colours are set as RGB and read back as opaque ARGB.
TEST_F(StageFixture, RenderDrawsBackgroundRootAndOverlays) {
  stage.setColor(0xF5F8F8);
  root->addChild(box(0, 0, 50, 50, 0xFF0000));
  stage.addChild(box(25, 25, 50, 50, 0x00FF00));
  const Image& pic = stage.render();
  EXPECT_EQ(pic.getPixel32(10, 10), 0xFFFF0000u);
  EXPECT_EQ(pic.getPixel32(40, 40), 0xFF00FF00u);
  EXPECT_EQ(pic.getPixel32(90, 190), 0xFFF5F8F8u);
}

// A window smaller than the device's screen gets the same picture at its own size, with no
// full-size picture behind it; the render counts as the stage's render.
TEST_F(StageFixture, RenderIntoATargetScalesTheWholeStageToItsSize) {
  stage.setColor(0xF5F8F8);
  root->addChild(box(0, 0, 50, 50, 0xFF0000));
  stage.addChild(box(50, 100, 50, 100, 0x00FF00));
  // 40 x 80 is the stage at 0.4: the red box ends at pixel 20, and the green one fills 20 to 40
  // across and 40 to 80 down.
  Image window(40, 80, false);
  stage.render(window);
  EXPECT_FALSE(stage.changedSinceRender());
  EXPECT_EQ(window.getPixel32(5, 5), 0xFFFF0000u);
  EXPECT_EQ(window.getPixel32(35, 75), 0xFF00FF00u);
  EXPECT_EQ(window.getPixel32(35, 5), 0xFFF5F8F8u);
  EXPECT_EQ(window.getPixel32(5, 75), 0xFFF5F8F8u);
  stage.setOrientation(Orientation::LandscapeRight);
  // Turned, the stage is 200 x 100, again at 0.4. The green box starts at y 100, just past the
  // lower edge, so the far corner shows the background.
  Image turned(80, 40, false);
  stage.render(turned);
  EXPECT_EQ(turned.getPixel32(5, 5), 0xFFFF0000u);
  EXPECT_EQ(turned.getPixel32(75, 35), 0xFFF5F8F8u);
}

TEST_F(StageFixture, EachFrameDispatchesEnterFrameAndAdvancesPlayingClips) {
  auto clip = std::make_shared<Clip>();
  clip->setTotalFrames(5);
  root->addChild(clip);
  auto loose = std::make_shared<Clip>();  // not on the stage
  loose->setTotalFrames(5);
  loose->play();
  int frames = 0;
  clip->on("enterFrame", [&](Event&) { ++frames; });
  clip->play();
  stage.setFrameRate(20);
  loop.advance(100);  // two frames of 50 ms
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(clip->currentFrame(), 3);
  EXPECT_EQ(loose->currentFrame(), 1);
  // From frame 3 the ticks reach 4 and 5; the third finds no frame left, and the clip rests on 5
  // instead of going back to 1.
  stage.tick();
  stage.tick();
  stage.tick();
  EXPECT_EQ(clip->currentFrame(), 5);
  EXPECT_FALSE(clip->isPlaying());
}

TEST_F(StageFixture, TweenStepsScalesLinearlyAndEnds) {
  auto node = root->addChild(box(0, 0, 10, 10));
  std::vector<double> steps;
  int ends = 0;
  stage.setFrameRate(20);
  // 0.2 s at 20 frames a second is four steps of 50 ms, so x rises by 0.25 and y by 0.5 a step.
  Tween t = Tween::scale(node, 2, 3, 0.2, [&] { steps.push_back(node->scaleX()); }, [&] { ++ends; });
  loop.advance(100);
  EXPECT_DOUBLE_EQ(node->scaleX(), 1.5);
  EXPECT_DOUBLE_EQ(node->scaleY(), 2);
  // Only 100 ms of the tween are left; the frames after its end must add no step and no second
  // end.
  loop.advance(200);
  EXPECT_EQ(steps, (std::vector<double>{1.25, 1.5, 1.75, 2}));
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(t.running());

  // One that should have begun 50 ms ago is halfway after the next 50; one due 50 ms from now
  // waits that long.
  Tween late = Tween::scale(node, 4, 4, 0.2, nullptr, nullptr, 50);
  // From 2 to 4 in 200 ms, with 50 ms counted as already gone: 100 of 200 ms is halfway, 3.
  loop.advance(50);
  EXPECT_DOUBLE_EQ(node->scaleX(), 3);
  late.stop();
  // Starts from the 3 at which the stopped tween left the node. The first 50 ms are the wait; 100
  // ms more is halfway to 2, so 2.5.
  Tween early = Tween::scale(node, 2, 2, 0.2, nullptr, nullptr, -50);
  loop.advance(50);
  EXPECT_DOUBLE_EQ(node->scaleX(), 3);
  loop.advance(100);
  EXPECT_DOUBLE_EQ(node->scaleX(), 2.5);
  early.stop();
  node->setScale(2, 2);

  // Stopped by dropping the handle; a tween whose node is gone does nothing.
  { Tween dropped = Tween::scale(node, 5, 5, 1, [&] { ++ends; }); }
  // Never added to the stage, so this pointer is the scene's only hold on the box, and the reset
  // below destroys it if the tween keeps no share in it.
  auto doomed = box(0, 0, 1, 1);
  Tween orphan = Tween::scale(doomed, 5, 5, 0.1, [&] { ++ends; }, [&] { ++ends; });
  doomed.reset();
  // Long enough for the orphan's whole 0.1 s and for many steps of the dropped tween. Their
  // callbacks share the counter, which must stay at the 1 from the first tween.
  loop.advance(500);
  EXPECT_EQ(ends, 1);
  EXPECT_DOUBLE_EQ(node->scaleX(), 2);
}

TEST_F(StageFixture, OnlyADrawnChangeAsksForANewRender) {
  auto outer = std::make_shared<Container>();
  auto leaf = box(0, 0, 10, 10);
  outer->addChild(leaf);
  root->addChild(outer);
  auto stopped = std::make_shared<Clip>();
  stopped->setTotalFrames(3);
  root->addChild(stopped);
  // An empty listener, so that dispatching enterFrame is itself shown not to count as a change.
  root->on("enterFrame", [](Event&) {});

  struct Case {
    const char* what;
    std::function<void()> change;
    bool redraws;
  };
  // The cases share one scene and run in order: "the same position again" holds only while the
  // leaf is still at 0, and the first tick only while the clip is stopped.
  const std::vector<Case> cases = {
      {"a tick with nothing playing", [&] { stage.tick(); }, false},
      {"the same position again", [&] { leaf->setX(0); }, false},
      {"a leaf deep in the tree moves", [&] { leaf->setX(5); }, true},
      {"a child is added", [&] { outer->addChild(box(1, 1, 2, 2)); }, true},
      {"the background colour", [&] { stage.setColor(0x102030); }, true},
      {"the orientation", [&] { stage.setOrientation(Orientation::LandscapeRight); }, true},
      {"the quality", [&] { stage.setQuality(StageQuality::Low); }, true},
      {"a clip plays on", [&] { stopped->play(); stage.tick(); }, true},
  };
  for (const auto& c : cases) {
    // Rendering first clears what the case before changed; the assertion makes sure of it, so a
    // true afterwards comes from this case alone.
    stage.render();
    ASSERT_FALSE(stage.changedSinceRender()) << c.what;
    c.change();
    EXPECT_EQ(stage.changedSinceRender(), c.redraws) << c.what;
  }
}
