#pragma once
// The app on an emulated device with a finished video, as the final screen leaves it, and the
// gallery folder the saves go to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
#include "app/base/TimeUtil.hpp"
#include "app/song/VideoConvertionHelper.hpp"

namespace share_test {

namespace fs = std::filesystem;
using Popups = std::vector<std::string>;
using accounts_test::TempFolder;

inline fs::path shot(const std::string& name) {
  return fs::path(QUILLABY_BINARY_DIR) / "screenshots/share" / (name + ".png");
}

class ShareFlow : public ::testing::Test {
 protected:
  struct Start {
    std::string profile = "desktop";
    std::function<void(rt::EmulatedDevice&)> editEmulator;
    bool online = true;
    fs::path dataDir;
    Start& on(std::string p) {
      profile = std::move(p);
      return *this;
    }
    Start& edit(std::function<void(rt::EmulatedDevice&)> fn) {
      editEmulator = std::move(fn);
      return *this;
    }
    Start& offline() {
      online = false;
      return *this;
    }
    Start& storage(fs::path dir) {
      dataDir = std::move(dir);
      return *this;
    }
  };

  ShareFlow() { ::setenv("XDG_VIDEOS_DIR", gallery.path.c_str(), 1); }
  ~ShareFlow() override {
    host.reset();
    TimeUtil::setClock(_previousClock);
    ::unsetenv("XDG_VIDEOS_DIR");
  }

  // The app past its intro, its network status known, the list's clock on the virtual one.
  void start(const Start& s) {
    host.reset();
    hosts::HeadlessOptions options;
    options.app.probeUrl = s.online ? probe.url() : accounts_test::closedPortUrl();
    options.profile = s.profile;
    options.editEmulator = s.editEmulator;
    options.dataDir = s.dataDir;
    host = std::make_unique<hosts::HeadlessHost>(options);
    TimeUtil::setClock([&loop = host->loop()] { return 1.7e12 + loop.now(); });
    host->advance(1600);
    const std::string status = s.online ? "onStatusChange: true" : "onStatusChange: false";
    ASSERT_TRUE(host->loop().runUntil([&] { return logged(status) > 0; }, 20000)) << status;
  }

  static Application& app() { return Application::instance(); }
  static FamilyDraft& data() { return app().draft(); }

  // A family with five photos, saved as a record.
  static void saveFamily() {
    for (int finger = 1; finger <= 5; ++finger) {
      data().setFingerNum(finger);
      data().setFingerImage(std::make_shared<rt::Image>(4, 4, false, 0xFF336699));
    }
    ASSERT_TRUE(data().saveFamily());
  }

  // A short video through the capture driver, as the final screen makes one (a few frames of the
  // song instead of all of it), written to the storage folder and given to the model.
  void makeVideo() {
    VideoConvertionHelper& driver = app().videoHelper();
    auto encoded = std::make_shared<bool>(false);
    driver.init(data().family(), 10, [&driver] { driver.recordVideo(); }, {}, {}, {}, {}, {}, [encoded] { *encoded = true; });
    for (int frame = 0; frame < 400 && !*encoded; ++frame) {
      host->advance(50);
      host->loop().runUntil([&] { return *encoded; }, 5);
    }
    ASSERT_TRUE(*encoded) << "no video";
    driver.saveVideoToFile([](const std::string& path) { data().setSavedVideoURL(path); });
    ASSERT_EQ(data().curSavedVideoURL(), VideoConvertionHelper::VIDEO_PATH);
  }

  // Where the final screen leaves the user.
  void showVideoReady() {
    app().screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    shownAt = TimeUtil::now();
    app().screen().showPopup(PopupName::VIDEO_READY_POPUP);
    host->advance(50);
    ASSERT_EQ(host->popups(), Popups{"VideoReadyPopup"});
  }

  rt::NodePtr node(const std::string& name) const { return host->find("*/" + name); }
  bool shown(const std::string& name) const { return hosts::HeadlessHost::isShown(*node(name)); }
  bool enabled(const std::string& name) const {
    auto n = node(name);
    return n->mouseEnabled() && n->alpha() == 1;
  }
  bool disabled(const std::string& name) const {
    auto n = node(name);
    return !n->mouseEnabled() && n->alpha() == 0.5;
  }

  int logged(const std::string& fragment) const {
    int n = 0;
    for (const auto& line : host->logLines()) n += line.find(fragment) != std::string::npos;
    return n;
  }

  std::vector<fs::path> galleryVideos() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(gallery.path)) {
      if (e.path().extension() == ".mp4") out.push_back(e.path());
    }
    return out;
  }

  // The user leaves for another app and comes back.
  void leaveAndReturn() {
    host->services().life.setActive(false);
    host->loop().runPending();
    host->services().life.setActive(true);
    host->loop().runPending();
  }

  TempFolder gallery;
  double shownAt = 0;  // the list's clock when the popup was shown
  accounts_test::ScriptedAccountServer probe;
  std::unique_ptr<hosts::HeadlessHost> host;

 private:
  TimeUtil::Clock _previousClock = TimeUtil::setClock({});
};

}  // namespace share_test
