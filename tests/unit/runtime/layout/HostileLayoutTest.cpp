// Layouts built to stop the app: each is refused with the loader's own error, quickly and in
// little memory, naming the file and the element.
#include <gtest/gtest.h>

#include "runtime/layout/Layout.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/unit/runtime/layout/LayoutTestSupport.hpp"
#include "tests/unit/runtime/text/Repeat.hpp"

using layout_test::doc;
using layout_test::loadError;
using text_test::repeat;

namespace {

// Wraps `attrs` in the tag of an animateTransform inside the clip mcSpin, next to a small rect so
// that there is something to turn. The tag is closed here, so `attrs` must hold whole attributes
// and no closing bracket.
std::string spin(const std::string& attrs) {
  return doc(R"svg(<g inkscape:label="mcSpin"><rect width="5" height="5"/><animateTransform attributeName="transform" )svg" + attrs +
             "/></g>");
}
}  // namespace

// Each row is a whole document that has to fail in parse(). loadError() catches only
// std::runtime_error, so an exception of another type leaves the loop and fails the test rather
// than passing as a refusal.
TEST(HostileLayout, AbsurdNumbersAndDocumentsAreRefusedNamingTheElement) {
  struct Case {
    const char* name;
    std::string text;
    // Pieces of text that must each occur in the message, in any order. Where there are two, the
    // first is the element by label, id or tag, and the second is the attribute or the bound it
    // broke.
    std::vector<std::string> mentions;
  };
  // Some rows pass a simpler check and so need their own. scale(1e308,1e-308) has a determinant of
  // about 1, so the area it covers looks harmless while one axis explodes. The nested scales are
  // 100 each but multiply to 1,000,000 at the rect, which is the element to be named. The 200
  // animations of 60 s add up to 12,000 s on one node, so that message names the clip and not one
  // animation. In "0-1-1-1" no separator stands between the numbers, so counting spaces or commas
  // would find just one.
  const Case cases[] = {
      {"a font weight past int", doc(R"svg(<text inkscape:label="txtName" font-weight="99999999999">a</text>)svg"), {"\"txtName\"", "font-weight"}},
      {"a font size past the shaper", doc(R"svg(<text inkscape:label="txtName" font-size="1e300">a</text>)svg"), {"\"txtName\"", "font-size"}},
      {"drawn text of 10^23 px", doc(R"svg(<text id="t" y="20" style="font-size:99999999999999999999918px">Hi</text>)svg"), {"id=\"t\"", "font-size"}},
      {"a style sheet's font size", doc("<style>text{font:bold 1e30px serif}</style><text y=\"9\">Hi</text>"), {"<style>", "font"}},
      {"a field box past any screen",
       doc(R"svg(<g inkscape:label="txtName"><rect width="1e300" height="5"/><text>a</text></g>)svg"), {"<rect>", "width"}},
      {"a viewBox past any screen", doc("<rect width=\"1\" height=\"1\"/>", "viewBox=\"0 0 1e308 1e308\""), {"<svg>", "viewBox"}},
      {"an animation of 10^6 s", spin(R"svg(type="rotate" values="0;360" dur="1000000s")svg"), {"<animateTransform>", "6000 frames"}},
      {"a duration past any number", spin(R"svg(type="rotate" values="0;360" dur="1e308min")svg"), {"<animateTransform>", "6000 frames"}},
      {"a repeat count past any number", spin(R"svg(type="rotate" values="0;360" dur="1s" repeatCount="1e300")svg"), {"6000 frames"}},
      {"a node under thousands of animations",
       doc("<g inkscape:label=\"mcBusy\"><rect width=\"5\" height=\"5\"/>" +
           repeat(R"svg(<animateTransform attributeName="transform" type="rotate" values="0;9" dur="60s" additive="sum"/>)svg", 200) + "</g>"),
       {"\"mcBusy\"", "200000 samples"}},
      {"an animation that scales past cairo", spin(R"svg(type="scale" values="1;1e300" dur="1s")svg"), {"<animateTransform>", "at frame"}},
      {"scale(1e308,1e-308) on a drawing", doc(R"svg(<path id="p" transform="scale(1e308,1e-308)" d="M0 0L9 9"/>)svg"), {"id=\"p\"", "scales by more"}},
      {"scale(1e308,1e-308) on a named clip",
       doc(R"svg(<g inkscape:label="mcBig" transform="scale(1e308,1e-308)"><rect width="1" height="1"/></g>)svg"), {"\"mcBig\"", "scales by more"}},
      {"scales that multiply when nested",
       doc(R"svg(<g transform="scale(100)"><g transform="scale(100)"><rect id="r" transform="scale(100)" width="1" height="1"/></g></g>)svg"),
       {"id=\"r\"", "scales by more"}},
      {"a shrink with a vast inverse", doc(R"svg(<rect id="r" transform="scale(1e-9)" width="1" height="1"/>)svg"), {"id=\"r\"", "almost nothing"}},
      {"a gradient turned past cairo",
       doc(R"svg(<defs><linearGradient id="g" gradientTransform="matrix(1e300 0 0 1 0 0)"/></defs><rect width="5" height="5"/>)svg"),
       {"id=\"g\"", "scales by more"}},
      {"5,000 nested :not(", doc("<style>" + repeat(":not(", 5000) + "rect" + repeat(")", 5000) + "{fill:red}</style><rect width=\"1\" height=\"1\"/>"),
       {"<style>", "nested more than"}},
      {"a style attribute nested deep", doc("<rect id=\"r\" width=\"1\" height=\"1\" style=\"fill:" + repeat("(", 100) + "\"/>"), {"id=\"r\"", "nested"}},
      {"a million turbulence octaves",
       doc(R"svg(<filter id="f"><feTurbulence id="noise" baseFrequency="0.05" numOctaves="1000000"/></filter><rect width="99" height="99" filter="url(#f)"/>)svg"),
       {"id=\"noise\"", "numOctaves"}},
      {"200,000 path segments", doc("<path id=\"zigzag\" d=\"M0 0" + repeat("l1 1", 200000) + "\"/>"), {"id=\"zigzag\"", "100000 numbers"}},
      {"numbers that touch still count", doc("<polyline id=\"line\" points=\"0" + repeat("-1", 200000) + "\"/>"), {"id=\"line\"", "numbers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty message means the document loaded. The ASSERT then leaves the whole test, so rows
    // after a failing one are not tried, whereas the EXPECTs below let the loop go on.
    std::string message = loadError(c.text);
    ASSERT_FALSE(message.empty()) << "should fail";
    // rfind with position 0 can match at the very start only, so this is a prefix test. "bad.svg"
    // is the source name loadError() passes by default.
    EXPECT_EQ(message.rfind("bad.svg: ", 0), 0u) << message;
    for (const auto& m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << message << "\n  lacks: " << m;
  }
}

// The counterpart of the table above: a bound made too tight shows up here. The path holds 2 + 2 *
// 40000 = 80002 numbers, under the 100000 of the refusal. The animation lists 2 * 100000 + 1 =
// 200001 values but lasts 299 s, so a long list of values must not be mistaken for too many
// frames.
TEST(HostileLayout, TheLimitsLeaveRoomForRealDrawings) {
  // Just inside each bound: a long but finite animation of many values, a heavy weight, deep but
  // sane CSS, a detailed path, ten octaves of noise, an empty scale that draws nothing.
  std::string text = doc(R"svg(<style>rect:not(:not(.a)){fill:red}</style>)svg"
                         R"svg(<filter id="f"><feTurbulence baseFrequency="0.05" numOctaves="10"/></filter>)svg"
                         R"svg(<rect width="9" height="9" filter="url(#f)" transform="scale(0)"/>)svg"
                         R"svg(<g transform="scale(0.001)"><path d="M0 0)svg" + repeat("l1 1", 40000) + R"svg("/></g>)svg"
                         R"svg(<text inkscape:label="txtName" font-weight="900" font-size="999">a</text>)svg" +
                         R"svg(<g inkscape:label="mcSpin"><rect width="5" height="5"/>)svg"
                         R"svg(<animateTransform attributeName="transform" type="rotate" values=")svg" + repeat("0;9;", 100000) +
                         R"svg(0" dur="299s"/></g>)svg");
  // Declared outside the macro because ASSERT_NO_THROW puts its statement in a block of its own,
  // where a variable declared inside would end.
  std::shared_ptr<const rt::Layout> layout;
  ASSERT_NO_THROW(layout = rt::Layout::parse(text, "inside.svg")) << "every bound leaves room for these";
  ASSERT_NO_THROW(layout->loadArtwork());
  auto root = layout->instantiate();
  // The cast gives null both when the path finds nothing and when it finds a node of another type,
  // so the one ASSERT covers both.
  auto field = std::dynamic_pointer_cast<rt::TextField>(root->findByPath("txtName"));
  ASSERT_TRUE(field) << "the heavy text is a field";
  EXPECT_EQ(field->text(), "a");
  EXPECT_TRUE(root->findByPath("mcSpin")) << "the long animation is kept";
  // Drawing has to finish and give a picture of the size asked for; what the pixels show is not
  // judged here.
  auto picture = layout_test::render(*root, 200, 200);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 200);
}

TEST(HostileLayout, TextOfAHundredThousandMarksLoadsAndDraws) {
  // U+0301 is a combining accent of two bytes in UTF-8, so the one letter "a" carries 200,000
  // bytes of marks.
  std::string marks = repeat("\u0301", 100000);
  auto layout = rt::Layout::parse(doc("<text inkscape:label=\"txtName\" x=\"10\" y=\"50\">a" + marks + "</text>"), "marks.svg");
  auto root = layout->instantiate();
  auto field = std::dynamic_pointer_cast<rt::TextField>(root->findByPath("txtName"));
  ASSERT_TRUE(field);
  // The field must hand back the text whole, even if fewer marks are drawn.
  EXPECT_EQ(field->text(), "a" + marks);
  auto img = layout_test::render(*root, 200, 200);
  // render() starts from an opaque white image, so a pixel whose colour is not white was drawn on.
  // The mask drops the alpha byte before comparing.
  int ink = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) ink += (img->getPixel32(x, y) & 0xFFFFFF) != 0xFFFFFF;
  EXPECT_GT(ink, 0) << "the letter and its first marks are drawn";
}
