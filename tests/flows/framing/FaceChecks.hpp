// Where the framing screen shows a photo's face, measured against its window as a parent sees it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "hosts/headless/HeadlessHost.hpp"
#include "runtime/display/Geometry.hpp"
#include "app/screen/SetImageScreen.hpp"

namespace face_checks {

// The face, given in the photo's pixels, in layout units as the screen shows it now.
inline rt::Rect shownFace(const SetImageScreen& screen, const rt::Node& place, double photoW, double photoH,
                          const rt::Rect& face) {
  double s = screen.photoScale();
  double left = place.x() - photoW * s / 2, top = place.y() - photoH * s / 2;
  return {left + face.x * s, top + face.y * s, face.width * s, face.height * s};
}

// Its centre within a tenth of the window's size of the window's centre; its height 55 to 85 % of
// the window's.
inline void expectFaceFramed(const SetImageScreen& screen, const rt::Node& place, double photoW, double photoH,
                             const rt::Rect& face, const std::string& what) {
  rt::Rect f = shownFace(screen, place, photoW, photoH, face);
  const rt::Rect& w = screen.window();
  EXPECT_NEAR(f.x + f.width / 2, w.x + w.width / 2, w.width * 0.1) << what << ": across";
  EXPECT_NEAR(f.y + f.height / 2, w.y + w.height / 2, w.height * 0.1) << what << ": down";
  EXPECT_GE(f.height, w.height * 0.55) << what;
  EXPECT_LE(f.height, w.height * 0.85) << what;
}

// Covering the window, centred on it, and no larger than that (an enlarged photo by one photo pixel
// past each side).
inline void expectCoveringCentred(const SetImageScreen& screen, const rt::Node& place, double photoW, double photoH,
                                  const std::string& what) {
  const rt::Rect& w = screen.window();
  double s = screen.photoScale();
  EXPECT_NEAR(place.x(), w.x + w.width / 2, 1e-6) << what;
  EXPECT_NEAR(place.y(), w.y + w.height / 2, 1e-6) << what;
  EXPECT_GE(photoW * s, w.width) << what;
  EXPECT_GE(photoH * s, w.height) << what;
  double spare = s > 1 ? 2 * s : 0;
  EXPECT_TRUE(photoW * s <= w.width + spare + 1e-6 || photoH * s <= w.height + spare + 1e-6) << what << ": larger than covering";
}

// Until the screen's search for faces has answered (it runs on a thread of its own, in real time).
inline bool facesAnswered(hosts::HeadlessHost& host, std::size_t answersBefore = 0) {
  auto answers = [&] {
    std::size_t n = 0;
    for (const auto& line : host.logLines()) n += line.starts_with("SetImageScreen - faces:");
    return n;
  };
  return host.loop().runUntil([&] { return answers() > answersBefore; }, 60000);
}

}  // namespace face_checks
