/*
 * Checks how SVG text becomes a tree of clips, text fields and artwork, and how bad documents are
 * refused. Most tests pass a short SVG body through parse and instantiate, then look nodes up by
 * path and compare their properties, or render the tree and read single pixels. Timelines are
 * checked by going to a frame and reading the node it moves. Instances are independent trees, but
 * they share one artwork source, so tests that count rasterisations compare against a count taken
 * beforehand.
 */
#include <gtest/gtest.h>

#include <functional>

#include "runtime/core/Assets.hpp"
#include "runtime/layout/Artwork.hpp"
#include "runtime/layout/Layout.hpp"
#include "runtime/layout/SvgValues.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/unit/runtime/layout/LayoutTestSupport.hpp"

using layout_test::doc;
using layout_test::fixture;
using layout_test::loadError;
using layout_test::render;
using rt::Clip;
using rt::Layout;
using rt::TextField;

namespace {

// The handle that parse returns is dropped at the end of the statement, so the tree has to work
// without its caller holding the layout. Tests that need the layout itself call parse or fixture
// directly.
rt::ClipPtr tree(const std::string& body) { return Layout::parse(doc(body), "inline.svg")->instantiate(); }

// A wrong path and a node of another type both end as a null cast, recorded as a failure with the
// path. EXPECT is used because ASSERT cannot return from a function that yields a value; the
// caller therefore still gets the null pointer and must not count on a node after a failure.
template <class T = rt::Node>
std::shared_ptr<T> at(const rt::ClipPtr& root, const std::string& path) {
  auto n = std::dynamic_pointer_cast<T>(root->findByPath(path));
  EXPECT_TRUE(n) << path;
  return n;
}

}  // namespace

TEST(Layout, SampleScreenHasItsNamedChildrenOfTheRightKinds) {
  auto layout = fixture("sample.svg");
  EXPECT_EQ(layout->width(), 697);
  EXPECT_EQ(layout->height(), 1239);
  auto root = layout->instantiate();
  // The results are dropped on purpose: the expectation inside the lookup is the check, for
  // existence and for kind.
  for (const char* name : {"btnLogin", "btnNewAccount", "btnBack", "mcStars", "mcHandAnim"}) at<Clip>(root, name);
  for (const char* name : {"txtTitle", "txtEmail", "txtPassword", "txtVersion"}) at<TextField>(root, name);
  at<Clip>(root, "mcHandAnim/mcHand");
  EXPECT_FALSE(root->getChildByName("Background")) << "layers are transparent";

  auto email = at<TextField>(root, "txtEmail");
  EXPECT_TRUE(email->isInput());
  EXPECT_EQ(email->text(), "Enter your email");
  EXPECT_EQ(email->textFormat().color, 0x8A8A8Au);
  EXPECT_EQ(email->textFormat().size, 30);
  EXPECT_EQ(email->textFormat().font, "Comic Neue");
  // The box runs from 98.5 to 598.5, so its middle is 348.5, half of the 697 wide screen.
  EXPECT_DOUBLE_EQ(email->x(), 98.5);
  EXPECT_DOUBLE_EQ(email->y(), 720);
  EXPECT_DOUBLE_EQ(email->width(), 500);
  EXPECT_DOUBLE_EQ(email->height(), 70);
  EXPECT_DOUBLE_EQ(email->padding(), 20);

  auto title = at<TextField>(root, "txtTitle");
  EXPECT_FALSE(title->isInput());
  EXPECT_TRUE(title->textFormat().bold);
  EXPECT_EQ(title->textFormat().align, rt::TextAlign::Center);
  EXPECT_EQ(title->textFormat().color, 0x3B2A8Cu);
  // Bounds are taken in the root's coordinates, so they can be compared with screen positions. The
  // two checks on y only ask that the box spans 250, as its exact height depends on the font.
  rt::Rect tb = title->getBounds(root.get());
  EXPECT_NEAR(tb.x + tb.width / 2, 348.5, 1e-6) << "centred on its anchor";
  EXPECT_LT(tb.y, 250);
  EXPECT_GT(tb.bottom(), 250);

  auto login = at<Clip>(root, "btnLogin");
  EXPECT_DOUBLE_EQ(login->x(), 348.5);
  EXPECT_DOUBLE_EQ(login->y(), 960);
  // Measured in the button's own space, the box should run from -192 to 192, that is, centred on x
  // = 0. Its position of 348.5 must not show up here.
  rt::Rect lb = login->getBounds(login.get());
  EXPECT_NEAR(lb.x, -192, 1) << "drawn in its own coordinates, around its registration point";
  EXPECT_NEAR(lb.width, 384, 1);
}

TEST(Layout, EveryInstanceIsAFreshTreeInItsFirstState) {
  auto layout = fixture("sample.svg");
  auto first = layout->instantiate();
  // Frame, text and visibility are changed in the first tree before the second is made. If
  // instantiate handed out shared nodes, or copied a tree already in use, one of the checks below
  // would see the changed state.
  at<Clip>(first, "mcStars")->gotoAndStop(3);
  at<TextField>(first, "txtEmail")->setText("me@home.org");
  first->getChildByName("btnLogin")->setVisible(false);
  auto second = layout->instantiate();
  EXPECT_NE(first->getChildByName("btnLogin"), second->getChildByName("btnLogin"));
  EXPECT_EQ(at<Clip>(second, "mcStars")->currentFrame(), 1);
  EXPECT_EQ(at<TextField>(second, "txtEmail")->text(), "Enter your email");
  EXPECT_TRUE(second->getChildByName("btnLogin")->visible());
  // Artwork is parsed once: both trees draw from the same source.
  auto art = [](const rt::ClipPtr& r) { return std::dynamic_pointer_cast<rt::Artwork>(r->getChildAt(0))->source(); };
  EXPECT_EQ(art(first), art(second));
}

// A node keeps position, scale and rotation apart, so the SVG matrix has to be split into them,
// and one matrix can have more than one split. The table fixes which is used; the corner check
// then proves that the parts multiply back to the same mapping.
TEST(Layout, OwnTransformGivesPositionRotationAndScale) {
  struct Case {
    const char* transform;
    double x, y, scaleX, scaleY, rotation;
  };
  // Mirroring x comes out as a half turn with y flipped: scale 1, -1 and rotation 180 give the
  // same matrix as scale(-1,1). For rotate(90 10 10) the origin is first taken to (-10,-10),
  // turned to (10,-10) and moved back by (10,10), which gives the position (20,0).
  const Case cases[] = {
      {"", 0, 0, 1, 1, 0},
      {"translate(100,50)", 100, 50, 1, 1, 0},
      {"translate(100 50) rotate(30) scale(2)", 100, 50, 2, 2, 30},
      {"translate(10,20) scale(-1,1)", 10, 20, 1, -1, 180},
      {"matrix(0,1,-1,0,5,6)", 5, 6, 1, 1, 90},
      {"rotate(90 10 10)", 20, 0, 1, 1, 90},
      {"scale(0.5, 3)", 0, 0, 0.5, 3, 0},
  };
  for (const auto& c : cases) {
    auto root = tree(std::string(R"svg(<g inkscape:label="mcThing" transform=")svg") + c.transform +
                     R"svg("><rect x="0" y="0" width="10" height="10"/></g>)svg");
    auto n = at(root, "mcThing");
    SCOPED_TRACE(c.transform);
    EXPECT_NEAR(n->x(), c.x, 1e-9);
    EXPECT_NEAR(n->y(), c.y, 1e-9);
    EXPECT_NEAR(n->scaleX(), c.scaleX, 1e-9);
    EXPECT_NEAR(n->scaleY(), c.scaleY, 1e-9);
    // Angles are compared modulo 360, so -180 passes for 180.
    EXPECT_NEAR(std::remainder(n->rotation() - c.rotation, 360), 0, 1e-9);
    // Whatever the decomposition, the node maps its corner where the SVG does.
    rt::Point p = n->localMatrix().apply({10, 3});
    // The empty transform is parsed here too and must give a matrix, the identity. The point has
    // unequal coordinates, so swapped axes would show.
    rt::Point q = rt::svg::parseTransform(c.transform)->apply({10, 3});
    EXPECT_NEAR(p.x, q.x, 1e-9);
    EXPECT_NEAR(p.y, q.y, 1e-9);
  }
}

TEST(Layout, LayersAndUnnamedGroupsPassTheirTransformAndVisibilityToTheirChildren) {
  auto root = tree(R"svg(
    <g inkscape:groupmode="layer" inkscape:label="Layer 1" transform="translate(0,100)">
      <g transform="translate(10,0)">
        <g inkscape:label="btnA" transform="translate(5,5)"><rect width="20" height="20" fill="red"/></g>
        <rect x="0" y="0" width="5" height="5" fill="blue"/>
      </g>
    </g>
    <g inkscape:groupmode="layer" inkscape:label="Hidden" style="display:none">
      <g inkscape:label="btnB"><rect width="20" height="20"/></g>
    </g>)svg");
  // The layer and the unnamed group leave no node behind, so the button hangs directly on the root
  // and takes over their offsets: 0 + 10 + 5 = 15 across and 100 + 0 + 5 = 105 down.
  auto a = at(root, "btnA");
  EXPECT_EQ(a->parent(), root.get());
  EXPECT_DOUBLE_EQ(a->x(), 15);
  EXPECT_DOUBLE_EQ(a->y(), 105);
  // Hiding the layer does not drop its button: the node must exist, with visible off, so that code
  // can find it and show it later.
  EXPECT_FALSE(at(root, "btnB")->visible());
  // The unnamed rectangle keeps its place through the flattened groups.
  auto img = render(*root, 200, 200);
  // The blue rectangle covers 10 to 15 across and 100 to 105 down, so (12,102) lies inside it and
  // outside the red button, which starts at (15,105).
  EXPECT_EQ(img->getPixel32(12, 102), 0xFF0000FFu);
  EXPECT_EQ(img->getPixel32(25, 115), 0xFFFF0000u);
  // White here proves two things: the blue rectangle was not left at the origin, and the hidden
  // button, black and 20 units wide at this spot, is not drawn.
  EXPECT_EQ(img->getPixel32(5, 5), 0xFFFFFFFFu);
}

// Frame numbers come from the labels and not from document order: frame 2 stands first in the
// text. Content outside the frame groups belongs to all frames.
TEST(Layout, FrameGroupsMakeAClipWithThatManyFrames) {
  auto root = tree(R"svg(
    <g inkscape:label="mcIcon" transform="translate(50,50)">
      <rect x="-20" y="-20" width="40" height="40" fill="#00ff00"/>
      <g inkscape:label="frame 2" style="display:none"><circle r="10" fill="blue"/><g inkscape:label="mcDot"><circle r="2"/></g></g>
      <g inkscape:label="frame 1"><circle r="10" fill="red"/></g>
      <g inkscape:label="frame 3" style="display:none"><circle r="10" fill="black"/></g>
    </g>
    <g inkscape:label="mcPlain"><rect width="5" height="5"/></g>)svg");
  auto icon = at<Clip>(root, "mcIcon");
  EXPECT_EQ(icon->totalFrames(), 3);
  // Groups of frames are states to be chosen by code, so such a clip starts stopped, unlike one
  // with a timeline animation.
  EXPECT_FALSE(icon->isPlaying());
  EXPECT_EQ(at<Clip>(root, "mcPlain")->totalFrames(), 1);
  std::uint32_t expected[] = {0xFFFF0000, 0xFF0000FF, 0xFF000000};
  for (int f = 1; f <= 3; ++f) {
    icon->gotoAndStop(f);
    auto img = render(*root, 100, 100);
    // (54,54) is 4 units right of and below the clip's origin, inside the circle of radius 10 but
    // clear of the black dot of radius 2 that frame 2 puts in the middle.
    EXPECT_EQ(img->getPixel32(54, 54), expected[f - 1]) << "frame " << f << " shows, hidden in the editor or not";
    EXPECT_EQ(img->getPixel32(35, 35), 0xFF00FF00u) << "the shared background stays below the frames";
    // A child of one frame group is in the tree only while that frame shows, so a lookup on
    // another frame gives null.
    EXPECT_EQ(icon->getChildByName("mcDot") != nullptr, f == 2);
  }
}

// Frame f stands for the time (f - 1) / 20 s. A clip is as long as its longest animation, here 2 s
// or 40 frames, and shorter ones repeat within it.
TEST(Layout, TimelineAnimationBecomesPerFrameTracksAtTwentyFps) {
  auto root = tree(R"svg(
    <g inkscape:label="mcHandAnim" transform="translate(100,100)">
      <g inkscape:label="mcHand" transform="translate(10,0)">
        <rect width="10" height="10"/>
        <animateTransform attributeName="transform" type="rotate" values="0;-20;0;20;0" dur="2s"
                          repeatCount="indefinite" additive="sum"/>
      </g>
      <circle r="3">
        <animate attributeName="opacity" values="0;1" keyTimes="0;1" dur="500ms" repeatCount="indefinite"/>
      </circle>
    </g>
    <g inkscape:label="mcOnce">
      <g inkscape:label="mcBall"><circle r="3"/>
        <animateTransform attributeName="transform" type="translate" from="0 0" to="100 50" dur="1s"/>
      </g>
    </g>
    <g inkscape:label="mcSteps">
      <rect inkscape:label="mcBox" width="4" height="4">
        <animateTransform attributeName="transform" type="scale" values="1;2;3" calcMode="discrete" dur="3s"/>
      </rect>
    </g>)svg");
  auto anim = at<Clip>(root, "mcHandAnim");
  auto hand = at(root, "mcHandAnim/mcHand");
  EXPECT_EQ(anim->totalFrames(), 40);
  EXPECT_TRUE(anim->loops());
  EXPECT_TRUE(anim->isPlaying()) << "a timeline plays as a browser plays it";
  EXPECT_DOUBLE_EQ(hand->x(), 10) << "the base transform stays under an additive animation";
  anim->gotoAndStop(11);  // 0.5 s: a quarter of the way, at the first key value
  EXPECT_NEAR(hand->rotation(), -20, 1e-9);
  anim->gotoAndStop(31);
  EXPECT_NEAR(hand->rotation(), 20, 1e-9);
  // Frame 6 is 0.25 s, halfway between the keys 0 at 0 s and -20 at 0.5 s, so the angle is -10.
  anim->gotoAndStop(6);
  EXPECT_NEAR(hand->rotation(), -10, 1e-9);
  auto glow = anim->getChildAt(1);
  anim->gotoAndStop(6);  // 0.25 s into a 0.5 s loop
  EXPECT_NEAR(glow->alpha(), 0.5, 1e-9);
  anim->gotoAndStop(11);  // the short loop repeats inside the long one
  EXPECT_NEAR(glow->alpha(), 0, 1e-9);
  anim->play();
  // Play goes on from frame 11: 45 steps lead to 56, and 56 - 40 = 16 after one wrap.
  for (int i = 0; i < 45; ++i) anim->advance();
  EXPECT_TRUE(anim->isPlaying());
  EXPECT_EQ(anim->currentFrame(), 16) << "looped over the last frame";

  auto once = at<Clip>(root, "mcOnce");
  auto ball = at(root, "mcOnce/mcBall");
  EXPECT_EQ(once->totalFrames(), 20);
  EXPECT_FALSE(once->loops());
  EXPECT_DOUBLE_EQ(ball->x(), 0);
  // By the clock frame 20 is 0.95 s, which would give 95. An animation that runs once must end on
  // its final value, so 100 is expected.
  once->gotoAndStop(20);
  EXPECT_DOUBLE_EQ(ball->x(), 100) << "the last frame shows the last value";
  EXPECT_DOUBLE_EQ(ball->y(), 50);

  auto steps = at<Clip>(root, "mcSteps");
  auto box = at(root, "mcSteps/mcBox");
  EXPECT_EQ(steps->totalFrames(), 60);
  // Three discrete values share 3 s, 20 frames each. Frame 20 is the last of the first value and
  // frame 21, at 1 s, the first of the second, with no blending between them.
  steps->gotoAndStop(20);
  EXPECT_DOUBLE_EQ(box->scaleX(), 1);
  steps->gotoAndStop(21);
  EXPECT_DOUBLE_EQ(box->scaleX(), 2);
}

TEST(Layout, TextFieldsTakeTheirStyleAndBox) {
  auto root = tree(R"svg(
    <g style="font-family:Foo Sans, 'Comic Neue', sans-serif;fill:#123456">
      <text inkscape:label="txtName" x="10" y="40" font-size="18pt" font-weight="700" text-anchor="end">Hi <tspan>there</tspan></text>
    </g>
    <g inkscape:label="txtBoxed" transform="translate(20,100)">
      <rect x="0" y="0" width="150" height="40" fill="none"/>
      <text x="75" y="28" style="font-size:20px;fill:rgb(255,0,0);text-anchor:middle">Hello</text>
    </g>
    <g inkscape:label="txtCode" data-input="true">
      <rect x="5" y="5" width="100" height="30" fill="#fff" stroke="#000" rx="4"/>
      <text x="15" y="25"><tspan style="font-size:12px;fill:#00ff00">code</tspan></text>
    </g>)svg");
  // Font and fill come from the unnamed group around the text. The quotes and the generic
  // sans-serif are gone from the font list, and 18pt becomes 18 * 96 / 72 = 24 px.
  auto name = at<TextField>(root, "txtName");
  EXPECT_EQ(name->text(), "Hi there");
  EXPECT_EQ(name->textFormat().font, "Foo Sans,Comic Neue");
  EXPECT_NEAR(name->textFormat().size, 24, 1e-9);
  EXPECT_TRUE(name->textFormat().bold);
  EXPECT_EQ(name->textFormat().color, 0x123456u);
  EXPECT_EQ(name->textFormat().align, rt::TextAlign::Right);
  // The anchor is at x = 10; the box reaches 2 units beyond the text's end, hence 12.
  EXPECT_NEAR(name->box().right(), 12, 1e-9) << "right-aligned text ends at its anchor";

  auto boxed = at<TextField>(root, "txtBoxed");
  EXPECT_FALSE(boxed->isInput());
  EXPECT_EQ(boxed->box().width, 150);
  EXPECT_EQ(boxed->textFormat().align, rt::TextAlign::Center);
  EXPECT_EQ(boxed->textFormat().color, 0xFF0000u);

  auto code = at<TextField>(root, "txtCode");
  EXPECT_TRUE(code->isInput());
  EXPECT_EQ(code->textFormat().size, 12);
  EXPECT_EQ(code->textFormat().color, 0x00FF00u);
  // Padding is the gap between the rectangle's left edge and the text's start: 15 - 5 = 10. Size
  // and colour come from the inner tspan, as the text element sets neither.
  EXPECT_DOUBLE_EQ(code->padding(), 10);
  auto img = render(*root, 200, 200);
  EXPECT_EQ(img->getPixel32(5, 20), 0xFF000000u) << "the box's outline";
}

// A radius of 50 with a stroke of 10 gives ink between 45 and 55 from the centre, so the bounds
// start at -55 and are 110 wide. Hits are decided by distance: (0,-52) is on the ring, while
// (-53,-53) is about 75 away.
TEST(Layout, ArtworkCatchesPointersOnlyWhereItHasInk) {
  auto root = tree(R"svg(<g inkscape:label="btnRing" transform="translate(100,100)">
      <circle r="50" fill="none" stroke="#000" stroke-width="10"/></g>)svg");
  auto ring = at<Clip>(root, "btnRing");
  auto art = std::dynamic_pointer_cast<rt::Artwork>(ring->getChildAt(0));
  ASSERT_TRUE(art);
  rt::Rect b = art->contentBounds();
  EXPECT_NEAR(b.x, -55, 0.5);
  EXPECT_NEAR(b.width, 110, 0.5);
  EXPECT_TRUE(art->hitContent({50, 0}));
  EXPECT_TRUE(art->hitContent({0, -52}));
  EXPECT_FALSE(art->hitContent({0, 0})) << "the hole in the ring";
  EXPECT_FALSE(art->hitContent({-53, -53})) << "inside the bounds, outside the ink";
  // These points are in the root's space: with the clip at (100,100), (150,100) is (50,0) on the
  // ring and (100,100) is its empty middle.
  EXPECT_TRUE(ring->hitTestPoint(150, 100, true));
  EXPECT_FALSE(ring->hitTestPoint(100, 100, true));
}

TEST(Layout, ArtworkRastersPerScaleStepAndStaysSharp) {
  auto layout = Layout::parse(doc(R"svg(<rect x="0" y="0" width="100" height="40" fill="#f00"/>)svg"), "zoom.svg");
  auto root = layout->instantiate();
  auto& source = *std::dynamic_pointer_cast<rt::Artwork>(root->getChildAt(0))->source();
  // Counts are taken as differences, so artwork already drawn during loading does not matter.
  int before = source.rasterisations();
  for (int i = 0; i <= 40; ++i) {
    double s = 1 + i / 40.0;  // a 1-to-2 zoom
    const auto& r = source.raster(s);
    // A raster may be larger than asked for, by at most one scale step, and never smaller. That is
    // what lets 41 zoom positions share five drawings or fewer.
    EXPECT_GE(r.scale, s - 1e-9) << "never shown enlarged";
    EXPECT_LE(r.scale, s * rt::ArtworkSource::kScaleStep + 1e-9);
  }
  EXPECT_LE(source.rasterisations() - before, 5);
  int afterZoom = source.rasterisations();
  // The zoom ended at 2.0, so a raster for that scale exists already; switching between 2.0 and
  // 1.9 must not make the two requests push each other out.
  for (int i = 0; i < 10; ++i) source.raster(2.0), source.raster(1.9);
  EXPECT_EQ(source.rasterisations(), afterZoom) << "held still, nothing is drawn again";
  // Drawn at 2x, the edge is crisp: full red right inside, white right outside.
  auto img = render(*root, 260, 100, 2);
  // At 2x the 100 by 40 rectangle fills 200 by 80 pixels, so (199,79) is its last pixel and
  // (200,80) the first beyond its corner.
  EXPECT_EQ(img->getPixel32(199, 79), 0xFFFF0000u);
  EXPECT_EQ(img->getPixel32(200, 80), 0xFFFFFFFFu);
}

TEST(Layout, LoadsEmbeddedLayoutsByNameAndKeepsTheParse) {
  static const char text[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="4" height="4"/></svg>)svg";
  // An entry holds a name, the first byte and the byte after the last. The end leaves out the
  // literal's closing zero, which is not part of the document, and the row of nulls ends the
  // table.
  static const rt::AssetEntry entries[] = {
      {"layouts/qa_tiny.svg", reinterpret_cast<const unsigned char*>(text), reinterpret_cast<const unsigned char*>(text) + sizeof text - 1},
      {nullptr, nullptr, nullptr}};
  rt::AssetRegistration reg(entries);
  auto a = Layout::load("qa_tiny");
  // Equal pointers show that the second load returns the kept layout, while instantiate still
  // gives a new tree at each call.
  EXPECT_EQ(a, Layout::load("qa_tiny"));
  EXPECT_EQ(a->source(), "layouts/qa_tiny.svg");
  EXPECT_NE(a->instantiate(), a->instantiate());
  try {
    // FAIL is reached only if load returns. Exceptions of types other than runtime_error are not
    // caught here and fail the test by themselves.
    Layout::load("qa_missing");
    FAIL() << "a missing layout must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "layouts/qa_missing.svg: no such layout");
  }
}

TEST(Layout, BadDocumentsFailAtLoadNamingTheFileAndTheElement) {
  struct Case {
    std::string text;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {"<svg xmlns=\"http://www.w3.org/2000/svg\">\n<g>\n<rect></g></svg>", {"bad.svg", "line 3", "malformed"}},
      {"", {"bad.svg", "malformed"}},
      {"<html/>", {"not an SVG"}},
      {doc("<g inkscape:label=\"mcA\">\n<blink/>\n</g>"), {"<blink>", "line 3", "unsupported"}},
      {doc("<g inkscape:label=\"btnA\" transform=\"translate(1,\"/>"), {"\"btnA\"", "line 2", "bad transform"}},
      {doc("<g inkscape:label=\"btnA\" transform=\"skewX(30)\"><rect width=\"1\" height=\"1\"/></g>"), {"\"btnA\"", "skews"}},
      {doc("<g inkscape:label=\"mcA\">\n<g inkscape:label=\"frame 1\"/>\n<g inkscape:label=\"frame 3\"/></g>"), {"\"mcA\"", "frame 2 is missing"}},
      {doc("<g inkscape:label=\"mcA\"><g inkscape:label=\"frame 1\"/><g inkscape:label=\"frame 1\"/></g>"), {"\"frame 1\"", "twice"}},
      {doc("<g inkscape:label=\"mcA\"><g inkscape:label=\"frame 0\"/></g>"), {"\"frame 0\"", "frame N"}},
      {doc("<script>alert(1)</script>"), {"<script>", "not allowed"}},
      {doc("<image id=\"pic\" href=\"file:///etc/passwd\" width=\"5\" height=\"5\"/>"), {"id=\"pic\"", "outside the layout"}},
      {doc("<use href=\"other.svg#x\"/>"), {"<use>", "outside the layout"}},
      {doc("<rect width=\"5\" height=\"5\" style=\"fill:url(http://example.com/p.svg#g)\"/>"), {"<rect>", "url()"}},
      {"<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + doc("<text>&x;</text>"), {"entit"}},
      {doc("<g inkscape:label=\"txtEmail\" data-input=\"true\"><text>hi</text></g>"), {"\"txtEmail\"", "<rect>"}},
      {doc("<g inkscape:label=\"txtA\"><rect width=\"5\" height=\"5\"/><text>a</text><circle r=\"1\"/></g>"), {"<circle>", "nothing else"}},
      {doc("<text inkscape:label=\"txtA\" fill=\"url(#grad)\">a</text>"), {"\"txtA\"", "plain fill colour"}},
      {doc("<text inkscape:label=\"txtA\" font-size=\"2em\">a</text>"), {"\"txtA\"", "font-size"}},
      {doc("<g inkscape:groupmode=\"layer\" inkscape:label=\"L\">\n<animate attributeName=\"opacity\" values=\"0;1\" dur=\"1s\"/></g>"), {"<animate>", "line 3", "layer"}},
      {doc("<g inkscape:label=\"mcA\"><rect width=\"1\" height=\"1\"><animate attributeName=\"fill\" values=\"red;blue\" dur=\"1s\"/></rect></g>"), {"<animate>", "only opacity"}},
      {doc("<g inkscape:label=\"mcA\"><animateTransform attributeName=\"transform\" type=\"skewX\" values=\"0;9\" dur=\"1s\"/></g>"), {"skewX"}},
      {doc("<g inkscape:label=\"mcA\"><animateTransform attributeName=\"transform\" type=\"rotate\" values=\"0;9\"/></g>"), {"dur"}},
      {doc("<g inkscape:label=\"mcA\"><animateTransform attributeName=\"transform\" values=\"0;9;3\" keyTimes=\"0;1\" dur=\"1s\"/></g>"), {"keyTimes"}},
      {doc("<g inkscape:label=\"mcA\"><animateTransform attributeName=\"transform\" values=\"0 0 0\" dur=\"1s\"/></g>"), {"bad value"}},
      {doc("<g inkscape:label=\"mcA\"><set attributeName=\"opacity\" to=\"0\" begin=\"1s\"/></g>"), {"<set>", "unsupported"}},
  };
  for (const auto& c : cases) {
    // One message must carry the file name at its start and all fragments of the case, so an error
    // that is right about the fault but does not name the element still fails.
    std::string message = loadError(c.text);
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(message.empty()) << "should fail";
    EXPECT_EQ(message.rfind("bad.svg: ", 0), 0u) << message;
    for (const auto& m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << message << "\n  lacks: " << m;
  }
}
