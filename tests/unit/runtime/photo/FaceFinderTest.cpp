// Faces found in photos built from the face fixtures: placed anywhere in a large photo, turned by an
// EXIF orientation, two at once, none at all; and the answer of a search off the loop thread.
#include "runtime/photo/FaceFinder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

#include "runtime/core/Loop.hpp"
#include "tests/unit/runtime/photo/FacePhotos.hpp"

namespace {

using face_photos::Head;

// Found where it was placed: centre within a tenth of its height, height within a fifth.
void expectSameFace(const rt::Rect& found, const rt::Rect& placed, const std::string& what) {
  // The fixture's face is 102 pixels high, so at scale 2 (204 pixels) the centre may be off by
  // 20.4 pixels each way and the height by 40.8.
  double tolerance = placed.height * 0.1;
  EXPECT_NEAR(found.x + found.width / 2, placed.x + placed.width / 2, tolerance) << what;
  EXPECT_NEAR(found.y + found.height / 2, placed.y + placed.height / 2, tolerance) << what;
  EXPECT_NEAR(found.height, placed.height, placed.height * 0.2) << what;
}

// The name also becomes part of the test's name, so it must stay unique once its other characters
// have turned into underscores.
struct PlacedCase {
  const char* name;
  int width, height;
  std::vector<Head> heads;
};

class FacesPlaced : public testing::TestWithParam<PlacedCase> {};

TEST_P(FacesPlaced, AreFoundWhereTheyAreLargestFirst) {
  const PlacedCase& c = GetParam();
  face_photos::Photo photo = face_photos::withHeads(c.width, c.height, c.heads);
  std::vector<rt::Rect> found = rt::FaceFinder::findIn(*photo.image);
  ASSERT_EQ(found.size(), c.heads.size()) << c.name;
  std::vector<rt::Rect> placed = photo.faces;
  // The finder answers largest first, while placed is in drawing order. In the case with two heads
  // the scales are 1.8 and 4.5, so the second one drawn has to come first. Heads of equal size
  // would have no settled order here.
  std::sort(placed.begin(), placed.end(), [](const rt::Rect& a, const rt::Rect& b) { return a.height > b.height; });
  for (std::size_t i = 0; i < found.size(); ++i) expectSameFace(found[i], placed[i], std::string(c.name) + " #" + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(
    Photos, FacesPlaced,
    testing::Values(PlacedCase{"in a corner of 12 MP", 4000, 3000, {{150, 100, 4}}},
                    PlacedCase{"two of different sizes", 3000, 2000, {{1900, 300, 1.8}, {200, 150, 4.5}}},
                    PlacedCase{"smaller than the search", 280, 320, {{0, 0, 1}}},
                    PlacedCase{"a tall narrow photo", 600, 4000, {{0, 2600, 2}}}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores here: "a tall narrow photo" becomes
      // "a_tall_narrow_photo". The cast matters because isalnum is undefined for negative char
      // values.
      std::string n = info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(FaceFinder, FindsAFaceOnItsSideOnlyOnceTheExifOrientationIsApplied) {
  face_photos::Photo upright = face_photos::withHeads(1200, 1600, {{300, 400, 2}});
  auto bytes = face_photos::stored(*upright.image, 6);
  std::string why;
  auto asStored = rt::Image::decode(bytes, {}, &why);
  auto turned = rt::Image::decode(bytes, {.applyExifOrientation = true}, &why);
  ASSERT_TRUE(asStored && turned) << why;
  // The widths show which way each picture lies, so the empty result below comes from the face's
  // position and not from a failed turn.
  ASSERT_EQ(asStored->width(), 1600);
  ASSERT_EQ(turned->width(), 1200);
  EXPECT_TRUE(rt::FaceFinder::findIn(*asStored).empty()) << "a face on its side is no frontal face";
  auto found = rt::FaceFinder::findIn(*turned);
  ASSERT_EQ(found.size(), 1u);
  expectSameFace(found[0], upright.faces[0], "turned upright");
}

TEST(FaceFinder, FindsNoFaceInACatOrInPicturesWithoutRoom) {
  EXPECT_TRUE(rt::FaceFinder::findIn(*face_photos::fixture("chelsea.jpg")).empty());
  // Sides of one pixel are the hard case for scaling down: half of 16384 x 1 would be half a pixel
  // high.
  for (auto [w, h] : {std::pair{1, 1}, {16384, 1}, {1, 9000}, {40, 40}}) {
    rt::Image blank(w, h, true);
    EXPECT_TRUE(rt::FaceFinder::findIn(blank).empty()) << w << " x " << h;
  }
}

TEST(FaceFinder, AnswersOnTheLoopOnlyTheLatestSearchOfAFinderThatStillLives) {
  rt::Loop loop;
  auto photo = face_photos::withHeads(1600, 1200, {{600, 300, 2}});
  auto cat = face_photos::fixture("chelsea.jpg");
  // An empty optional means the callback never ran, which differs from an answer without faces.
  // The search of the cat needs this, since its answer would be an empty list.
  std::optional<std::vector<rt::Rect>> latest, replaced, dropped;
  const auto loopThread = std::this_thread::get_id();
  bool onLoop = true;
  rt::FaceFinder finder;
  {
    // This finder is destroyed at the closing brace, right after its search was asked for, and its
    // callback must not run later.
    rt::FaceFinder gone;
    gone.find(photo.image, [&](std::vector<rt::Rect> f) { dropped = std::move(f); });
  }
  finder.find(cat, [&](std::vector<rt::Rect> f) { replaced = std::move(f); });
  finder.find(photo.image, [&](std::vector<rt::Rect> f) {
    // The loop is run by the test's own thread, so a callback made straight from a search thread
    // would show a different id.
    onLoop = std::this_thread::get_id() == loopThread;
    latest = std::move(f);
  });
  ASSERT_TRUE(loop.runUntil([&] { return latest.has_value(); }, 60000));
  // The searches run in order: whatever the earlier ones would have answered is posted by now.
  loop.runPending();
  // onLoop starts out true, but the wait above has already made sure that the callback ran and set
  // it.
  EXPECT_TRUE(onLoop);
  ASSERT_EQ(latest->size(), 1u);
  expectSameFace(latest->front(), photo.faces[0], "off the loop");
  EXPECT_FALSE(replaced) << "a later find replaces the earlier one";
  EXPECT_FALSE(dropped) << "a finder that is gone answers nothing";
}

}  // namespace
