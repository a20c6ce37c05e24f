/*
 * Exercises the display tree without rendering it: coordinate conversion, child order and
 * parenting, event dispatch and frame-based clips. A small node of fixed size supplies the
 * content, so bounds and positions can be worked out by hand. Each test builds its own tree and
 * then changes it step by step, so later expectations rest on the earlier calls and the order of
 * lines within a test matters.
 */
#include <gtest/gtest.h>

#include "runtime/display/Node.hpp"

using namespace rt;

namespace {
// A node with a fixed rectangle of content.
class Box : public Node {
 public:
  Box(double w, double h) : _w(w), _h(h) {}
  Rect contentBounds() const override { return {0, 0, _w, _h}; }

 private:
  double _w, _h;
};
}  // namespace

TEST(NodeTree, BoundsWidthAndLocalGlobalPoints) {
  auto root = std::make_shared<Container>();
  auto holder = std::make_shared<Container>();
  auto box = std::make_shared<Box>(100, 50);
  root->addChild(holder);
  holder->addChild(box);
  holder->setPosition(10, 20);
  holder->setScale(2);
  box->setX(5);

  EXPECT_DOUBLE_EQ(box->width(), 100);
  // The holder maps a point p to (10 + 2·p.x, 20 + 2·p.y). The box's corner is at (5, 0) inside it
  // and so lands on (20, 20).
  Rect inRoot = box->getBounds(root.get());
  EXPECT_DOUBLE_EQ(inRoot.x, 20);
  EXPECT_DOUBLE_EQ(inRoot.y, 20);
  EXPECT_DOUBLE_EQ(inRoot.width, 200);
  EXPECT_DOUBLE_EQ(holder->width(), 200) << "the box spans 5..105 inside the holder";

  // (10, 10) in the box is (15, 10) in the holder, which gives 10 + 2·15 = 40 and 20 + 2·10 = 40.
  // The root has no placement of its own, so global and root coordinates agree.
  Point g = box->localToGlobal({10, 10});
  EXPECT_DOUBLE_EQ(g.x, 40);
  EXPECT_DOUBLE_EQ(g.y, 40);
  Point back = box->globalToLocal(g);
  EXPECT_NEAR(back.x, 10, 1e-9);
  EXPECT_NEAR(back.y, 10, 1e-9);

  box->setWidth(50);
  EXPECT_DOUBLE_EQ(box->scaleX(), 0.5);
  EXPECT_DOUBLE_EQ(box->getBounds(box.get()).width, 100) << "own bounds stay, the scale changes";

  box->setRotation(90);
  // Adding the box's x of 5 to the turned (0, 5) gives (5, 5) in the holder, hence (20, 30)
  // globally.
  Point turned = box->localToGlobal({10, 0});
  EXPECT_NEAR(turned.x, 20, 1e-9) << "clockwise with y down: (10, 0) at scale 0.5 turns to (0, 5)";
  EXPECT_NEAR(turned.y, 30, 1e-9);
}

TEST(NodeTree, ChildOrderAndReparenting) {
  auto a = std::make_shared<Container>(), b = std::make_shared<Container>();
  auto x = std::make_shared<Box>(1, 1), y = std::make_shared<Box>(1, 1);
  x->name = "x";
  y->name = "y";
  a->addChild(x);
  a->addChild(y);
  a->setChildIndex(y, 0);
  EXPECT_EQ(a->getChildAt(0), y);
  EXPECT_EQ(a->getChildIndex(x.get()), 1u);
  // Adding a node that already has a parent moves it: x leaves a without a removeChild call.
  b->addChild(x);
  EXPECT_EQ(x->parent(), b.get());
  EXPECT_EQ(a->numChildren(), 1u);
  EXPECT_EQ(a->removeChild(x), nullptr) << "not a child any more";
  EXPECT_THROW(b->addChild(b), std::invalid_argument);
  a->addChild(b);
  EXPECT_THROW(b->addChild(a), std::invalid_argument) << "no cycles";
  EXPECT_EQ(a->findByPath("y"), y);
  // x is two levels below a by now, so a path of one name can't reach it. The path needs a name
  // for each level.
  x->name = "inner";
  EXPECT_EQ(a->findByPath("/inner"), nullptr);
  b->name = "b";
  EXPECT_EQ(a->findByPath("b/inner"), x);
}

TEST(NodeTree, CaptureTargetBubbleAndStopPropagation) {
  auto root = std::make_shared<Container>(), mid = std::make_shared<Container>();
  auto leaf = std::make_shared<Box>(1, 1);
  root->addChild(mid);
  mid->addChild(leaf);
  std::vector<std::string> order;
  // The last argument registers for the capture phase, which runs from the root down before the
  // target hears the event.
  root->on("click", [&](Event&) { order.push_back("root-capture"); }, true);
  mid->on("click", [&](Event&) { order.push_back("mid-capture"); }, true);
  leaf->on("click", [&](Event& e) { order.push_back(e.target == leaf.get() ? "leaf" : "?"); });
  mid->on("click", [&](Event& e) { order.push_back(e.phase == EventPhase::Bubbling ? "mid-bubble" : "?"); });
  root->on("click", [&](Event&) { order.push_back("root-bubble"); });
  Event e("click", true);
  leaf->dispatch(e);
  EXPECT_EQ(order, (std::vector<std::string>{"root-capture", "mid-capture", "leaf", "mid-bubble", "root-bubble"}));

  order.clear();
  // The leaf has no "tap" listener, yet the event still bubbles up from it.
  mid->on("tap", [&](Event& ev) { order.push_back("mid"); ev.stopPropagation(); });
  root->on("tap", [&](Event&) { order.push_back("root"); });
  Event tap("tap", true);
  leaf->dispatch(tap);
  EXPECT_EQ(order, std::vector<std::string>{"mid"});
}

TEST(Clip, FramesSwapChildrenAndTracksSetProperties) {
  auto clip = std::make_shared<Clip>();
  auto one = std::make_shared<Box>(10, 10), two = std::make_shared<Box>(20, 20), extra = std::make_shared<Box>(1, 1);
  one->name = "mcOne";
  two->name = "mcTwo";
  // Frames count from 1, and frames 2 and 3 share one node.
  clip->setFrameChildren({{one}, {two}, {two}});
  clip->addChild(extra);
  EXPECT_EQ(clip->totalFrames(), 3);
  EXPECT_EQ(clip->getChildByName("mcOne"), one);
  clip->gotoAndStop(2);
  EXPECT_EQ(clip->getChildByName("mcOne"), nullptr);
  EXPECT_EQ(clip->getChildByName("mcTwo"), two);
  EXPECT_EQ(clip->children().back(), extra) << "children added by code stay on top";
  clip->gotoAndStop(99);
  EXPECT_EQ(clip->currentFrame(), 3);

  auto arm = std::make_shared<Box>(5, 5);
  auto anim = std::make_shared<Clip>();
  anim->addChild(arm);
  std::vector<FrameProps> turns(3);
  // The turns are 0, 10 and 20 degrees, so the first advance, to frame 2, shows 10.
  for (int i = 0; i < 3; ++i) turns[static_cast<std::size_t>(i)].rotation = 10.0 * i;
  anim->addTrack(arm, turns);
  anim->play();
  anim->advance();
  EXPECT_DOUBLE_EQ(arm->rotation(), 10);
  anim->advance();
  anim->advance();
  EXPECT_EQ(anim->currentFrame(), 3);
  EXPECT_FALSE(anim->isPlaying()) << "stops at its last frame";
  // With looping on, the advance from frame 3 wraps to frame 1 instead of stopping.
  anim->setLoops(true);
  anim->play();
  anim->advance();
  EXPECT_EQ(anim->currentFrame(), 1);
}
