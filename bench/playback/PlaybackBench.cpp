// A made video played on the video-ready popup's television (desktop profile): one picture decoded at
// the size the television shows it, one frame of playback shown and the stage drawn with it, and a
// whole playback on the real clock, counting the pictures a late tick lost.
// bench/playback/run gives the medians on 2 cores and on all of them.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/display/Picture.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/VideoFile.hpp"
#include "runtime/media/VideoPlayer.hpp"
#include "app/song/VideoConvertionHelper.hpp"

namespace fs = std::filesystem;

namespace {

int usableCpus() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// A video of the app's size, rate and codecs whose every picture differs: 20 s of a moving test
// pattern over a tone.
const fs::path& video() {
  static const fs::path file = [] {
    fs::path f = fs::temp_directory_path() / ("quillaby-bench-playback-" + std::to_string(::getpid()) + ".mp4");
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=20 -f lavfi -i "
                      "sine=f=440:r=44100 -t 20 -c:v libx264 -pix_fmt yuv420p -b:v 2M -c:a aac -ac 2 '" +
                      f.string() + "'";
    if (std::system(cmd.c_str()) != 0) return fs::path();
    std::atexit([] {
      std::error_code ec;
      fs::remove(video(), ec);
    });
    return f;
  }();
  return file;
}

// The app with the video saved and the video-ready popup open over the video menu.
struct Popup {
  Popup() {
    std::string why;
    if (!rt::files::copyIntoStorage(video(), VideoConvertionHelper::VIDEO_PATH, &why)) return;
    auto& app = Application::instance();
    app.draft().setSavedVideoURL(VideoConvertionHelper::VIDEO_PATH);
    app.screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    host.advance(500);
    app.screen().showPopup(PopupName::VIDEO_READY_POPUP);
    host.advance(1000);
    // The popup's own television: the menu behind it has one too.
    tv = app.screen().curPopup()->content()->findByPath("mcScreen")->getBounds(&host.stage());
    width = static_cast<int>(tv.width);
    height = static_cast<int>(tv.height);
  }
  void pressTheTelevision() { host.tapAt(tv.x + tv.width / 2, tv.y + tv.height / 2); }
  hosts::HeadlessHost host;
  rt::Rect tv;
  int width = 0, height = 0;
};

// A picture decoded at the television's size and drawn there, as the player shows it.
void BM_PopupPictureDecodedAndDrawn(benchmark::State& state) {
  Popup popup;
  std::string error;
  auto file = rt::VideoFile::open(video(), popup.width, popup.height, &error);
  if (!file) return state.SkipWithError(error.c_str());
  rt::Image screen(popup.width, popup.height, false);
  rt::VideoFile::Frame frame;
  for (auto _ : state) {
    if (!file->next(frame, &error)) {
      state.PauseTiming();
      file->rewind();
      file->next(frame, &error);
      state.ResumeTiming();
    }
    rt::Picture picture(frame.image, true);
    rt::drawNode(picture, screen, rt::Matrix(), true);
  }
  state.counters["width"] = file->width();
  state.counters["height"] = file->height();
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_PopupPictureDecodedAndDrawn)->Unit(benchmark::kMillisecond)->MinTime(2);

// One frame period of playback on the popup and the whole stage drawn with it: what the loop does per
// frame while the television plays (the pictures are decoded ahead on the player's thread).
void BM_PopupFramePlayedAndDrawn(benchmark::State& state) {
  Popup popup;
  popup.pressTheTelevision();
  for (auto _ : state) {
    popup.host.advance(50);
    popup.host.stage().render();
  }
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_PopupFramePlayedAndDrawn)->Unit(benchmark::kMillisecond)->MinTime(2);

// The whole video played on the real clock at the popup's size, each picture drawn as it shows:
// the pictures lost to a late tick, of all the video has.
void BM_PlaybackOnTheRealClock(benchmark::State& state) {
  int width = 0, height = 0;
  {
    Popup popup;
    width = popup.width;
    height = popup.height;
  }
  for (auto _ : state) {
    rt::Loop loop(rt::Loop::ClockKind::Real);
    std::string error;
    auto player = rt::VideoPlayer::open(video(), width, height, &error);
    if (!player) return state.SkipWithError(error.c_str());
    rt::Picture picture(player->image(), true);
    rt::Image screen(width, height, false);
    rt::Listeners listeners;
    listeners.add(*player, "change", [&](rt::Event&) { rt::drawNode(picture, screen, rt::Matrix(), true); });
    player->play();
    loop.runUntil([&] { return !player->isPlaying(); }, 60000);
    state.counters["frames_skipped"] = player->framesSkipped();
    state.counters["frames"] = player->durationMs() / 50;
    state.counters["width"] = player->image()->width();
    state.counters["height"] = player->image()->height();
  }
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_PlaybackOnTheRealClock)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
