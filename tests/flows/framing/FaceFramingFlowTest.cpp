// Photos picked from the gallery through the choose-photo popup open on the framing screen with
// their largest face centred in the window, or, with none, covering the window and centred.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "tests/flows/framing/FaceChecks.hpp"
#include "tests/unit/runtime/photo/FacePhotos.hpp"

namespace {
namespace fs = std::filesystem;
using face_photos::Head;

// A photo as the gallery holds it, with the face the framing should open on (in the upright photo).
struct Picked {
  jpeg_fixture::Bytes jpeg;
  int width, height;  // upright
  std::optional<rt::Rect> face;
};

// Builds a photo whose expected face is its tallest head. The orientation goes to the stored JPEG
// alone: the width, height and face returned stay those of the upright photo.
Picked withHeads(int w, int h, const std::vector<Head>& heads, int orientation = 1) {
  face_photos::Photo p = face_photos::withHeads(w, h, heads);
  // At least one head is needed, or front() has nothing to point at. With two equally tall heads
  // the first stays, as the comparison is strict.
  const rt::Rect* largest = &p.faces.front();
  for (const rt::Rect& f : p.faces)
    if (f.height > largest->height) largest = &f;
  return {face_photos::stored(*p.image, orientation), w, h, *largest};
}

// The photo is a function, so its pixels are built when the case runs and not while the suite is
// registered. The name serves as test name and screenshot file name, so it must be unique and hold
// just letters, digits and underscores.
struct PickCase {
  const char* name;
  std::function<Picked()> photo;
};

// The host is left unset by SetUp: the test first writes its photo into the folder, then creates
// the host with that path in its options.
class FaceFraming : public testing::TestWithParam<PickCase> {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, which is why the template is a mutable string and
    // the folder is taken from it afterwards.
    std::string tmpl = (fs::temp_directory_path() / "quillaby-faces-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    folder = tmpl;
  }
  void TearDown() override {
    // The host goes before the folder, as its gallery points at a file in there.
    host.reset();
    fs::remove_all(folder);
  }
  fs::path folder;
  std::unique_ptr<hosts::HeadlessHost> host;
};

TEST_P(FaceFraming, APickedPhotoOpensOnItsFace) {
  const PickCase& c = GetParam();
  Picked picked = c.photo();
  fs::path file = folder / "picked.jpg";
  ASSERT_TRUE(rt::files::writeFileAtomic(file, picked.jpeg, nullptr));
  hosts::HeadlessOptions options;
  options.editEmulator = [&](rt::EmulatedDevice& e) { e.galleryFixture = file.string(); };
  host = std::make_unique<hosts::HeadlessHost>(options);
  host->advance(1500);
  auto& app = Application::instance();
  app.screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
  app.draft().setFingerNum(4);
  app.screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP);
  host->tap("*/btnGallery");
  host->run("wait-until-screen SetImageScreen 10000");
  // The face can be judged only after the search has answered; until then the photo has no face to
  // be placed by.
  ASSERT_TRUE(face_checks::facesAnswered(*host));
  host->advance(100);
  host->screenshot(fs::path(QUILLABY_BINARY_DIR) / "screenshots/framing/faces" / (std::string(c.name) + ".png"));

  auto& screen = dynamic_cast<SetImageScreen&>(*app.screen().curScreen());
  const rt::Node& place = *host->find("*/mcImagePlace");
  if (picked.face) {
    // In a window of 420 by 500 the face's centre may be off by 42 across and 50 down, and its
    // height must lie between 275 and 425.
    face_checks::expectFaceFramed(screen, place, picked.width, picked.height, *picked.face, c.name);
  } else {
    EXPECT_TRUE(screen.face().empty()) << c.name;
    face_checks::expectCoveringCentred(screen, place, picked.width, picked.height, c.name);
  }
  // Done cuts what the window shows, as before.
  host->tap("*/btnDone");
  ASSERT_TRUE(app.draft().curFinger().photo);
  EXPECT_EQ(app.draft().curFinger().photo->width(), static_cast<int>(screen.window().width));
}

INSTANTIATE_TEST_SUITE_P(
    Photos, FaceFraming,
    testing::Values(
        PickCase{"face_in_a_corner_of_4000x3000", [] { return withHeads(4000, 3000, {{150, 100, 4}}); }},
        PickCase{"face_on_its_side_under_an_exif_orientation",
                 [] { return withHeads(1200, 1600, {{300, 400, 2}}, 6); }},
        PickCase{"two_faces_of_different_sizes",
                 [] { return withHeads(3000, 2000, {{1900, 300, 1.8}, {200, 150, 4.5}}); }},
        PickCase{"a_portrait_smaller_than_the_window", [] { return withHeads(280, 320, {{0, 0, 1}}); }},
        PickCase{"no_face_a_cat",
                 [] {
                   auto cat = face_photos::fixture("chelsea.jpg");
                   return Picked{face_photos::stored(*cat), cat->width(), cat->height(), std::nullopt};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
