#pragma once
// What the family screens' flows share: the app under the headless host on a given screen, photos
// of one colour, and what the stage shows at a point of a node.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/Application.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Image.hpp"

namespace familykit {

inline std::filesystem::path shot(const std::string& name) {
  return std::filesystem::path(QUILLABY_BINARY_DIR) / "screenshots/family" / (name + ".png");
}

inline Application& app() { return Application::instance(); }
inline FamilyDraft& data() { return app().draft(); }

inline rt::ImagePtr photo(int width, int height, std::uint32_t argb) {
  return std::make_shared<rt::Image>(width, height, false, argb);
}

// Puts a photo on each of the given fingers (1 to 5), as the photo flow leaves it in the model.
inline void givePhotos(std::initializer_list<int> fingers, int width = 120, int height = 144) {
  for (int n : fingers) {
    data().setFingerNum(n);
    data().setFingerImage(photo(width, height, 0xFF000000u | (0x203040u * static_cast<unsigned>(n))));
  }
}

class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<hosts::HeadlessHost>();
    host->advance(1500);
    data().resetFamily();
  }
  void TearDown() override { host.reset(); }

  void show(ScreenClassRef screen) {
    app().screen().showScreen(screen);
    host->advance(50);
  }
  rt::NodePtr node(const std::string& path) const { return host->find("*/" + path); }
  bool shown(const std::string& path) const { return hosts::HeadlessHost::isShown(*node(path)); }
  int frame(const std::string& path) const { return std::dynamic_pointer_cast<rt::Clip>(node(path))->currentFrame(); }
  // The stage point of a point in a node's own coordinates.
  rt::Point onStage(const std::string& path, rt::Point local) const { return node(path)->localToGlobal(local); }
  // The rendered stage's pixel there.
  std::uint32_t pixelAt(rt::Point p) {
    const rt::Image& picture = host->stage().render();
    return picture.getPixel32(static_cast<int>(p.x), static_cast<int>(p.y));
  }
  void tapOn(const std::string& path, rt::Point local) {
    rt::Point p = onStage(path, local);
    host->tapAt(p.x, p.y);
  }
  int countLog(const std::string& text) const {
    int n = 0;
    for (const auto& line : host->logLines()) n += line.find(text) != std::string::npos;
    return n;
  }

  std::unique_ptr<hosts::HeadlessHost> host;
};

}  // namespace familykit
