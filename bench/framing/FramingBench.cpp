// Framing a 12-megapixel photo (4000 x 3000): a frame while the photo is dragged, at one design unit
// per pixel and scaled down to the window, on a 720 x 1280 screen and on the desktop profile's
// 1440 x 2560; the cut; the search for faces; the way from the gallery's answer to the framing screen
// standing still on the face; and the whole app's peak memory through a framing.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/photo/FaceFinder.hpp"
#include "app/screen/SetImageScreen.hpp"
#include "tests/unit/runtime/photo/FacePhotos.hpp"

namespace {

constexpr int PHOTO_W = 4000, PHOTO_H = 3000;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A photo with detail everywhere, so that no drawing path can skip flat areas; written in place, as
// a decoder would, so that the bench adds no copy of its own to the peak.
rt::ImagePtr bigPhoto() {
  auto image = std::make_shared<rt::Image>(PHOTO_W, PHOTO_H, false);
  cairo_surface_flush(image->surface());
  unsigned char* data = cairo_image_surface_get_data(image->surface());
  int stride = cairo_image_surface_get_stride(image->surface());
  for (int y = 0; y < PHOTO_H; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < PHOTO_W; ++x)
      row[x] = 0xFF000000u | ((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF);
  }
  cairo_surface_mark_dirty(image->surface());
  image->markDirty();
  return image;
}

// A 12 MP photo with a face in it, as the gallery would store it.
face_photos::Photo facePhoto() { return face_photos::withHeads(PHOTO_W, PHOTO_H, {{1500, 900, 4}}); }

hosts::HeadlessOptions onScreen(int width, const std::filesystem::path& gallery = {}) {
  hosts::HeadlessOptions o;
  o.editProfile = [width](rt::DeviceProfile& p) {
    p.screenWidth = width;
    p.screenHeight = width * 16 / 9;
  };
  o.editEmulator = [gallery](rt::EmulatedDevice& e) {
    e.photoLibrary.delayMs = 0;
    if (!gallery.empty()) e.galleryFixture = gallery.string();
  };
  return o;
}

int facesAnswers(const hosts::HeadlessHost& host) {
  int n = 0;
  for (const auto& line : host.logLines()) n += line.starts_with("SetImageScreen - faces:");
  return n;
}

struct Framing {
  hosts::HeadlessHost host;
  rt::Point centre;

  explicit Framing(rt::ImagePtr photo, int screenWidth = 720) : host(onScreen(screenWidth)) {
    host.advance(1500);
    auto& app = Application::instance();
    app.draft().setFingerNum(1);
    show(std::move(photo));
  }
  // The framing screen, once its search for faces has answered (it would take a core meanwhile).
  void show(rt::ImagePtr photo) {
    int answers = facesAnswers(host);
    Application::instance().screen().showScreen(SetImageScreen::framing(std::move(photo)));
    host.loop().runUntil([&] { return facesAnswers(host) > answers; }, 60000);
    host.advance(50);
    const rt::Rect& w = screen().window();
    centre = host.find("*/mcImagePlace")->parent()->localToGlobal({w.x + w.width / 2, w.y + w.height / 2});
  }
  SetImageScreen& screen() { return dynamic_cast<SetImageScreen&>(*Application::instance().screen().curScreen()); }
  // Two fingers 100 px apart, the second moved to 100 x factor.
  void pinch(double factor) {
    rt::Stage& st = host.stage();
    st.pointerDown(1, centre.x - 50, centre.y);
    st.pointerDown(2, centre.x + 50, centre.y);
    st.pointerMove(2, centre.x - 50 + 100 * factor, centre.y);
    st.pointerUp(2, centre.x - 50 + 100 * factor, centre.y);
    st.pointerUp(1, centre.x - 50, centre.y);
    host.advance(300);
  }
  void scaleTo(double scale) { pinch(scale / screen().photoScale()); }
};

// The first search of a process makes the detector (registered first, so that it runs first).
void BM_FirstFaceSearch(benchmark::State& state) {
  auto photo = facePhoto();
  for (auto _ : state) benchmark::DoNotOptimize(rt::FaceFinder::findIn(*photo.image).size());
}
BENCHMARK(BM_FirstFaceSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

// The search for faces in a 12 MP photo: its grey copy of about a megapixel, and the detector on it.
void BM_FaceSearch(benchmark::State& state) {
  auto photo = facePhoto();
  std::size_t found = 0;
  for (auto _ : state) found = rt::FaceFinder::findIn(*photo.image).size();
  state.counters["faces"] = static_cast<double>(found);
}
BENCHMARK(BM_FaceSearch)->Unit(benchmark::kMillisecond)->MinTime(2);

// One frame of a drag: the finger moves, the stage draws. Arguments: the photo's scale in percent
// (17 about fills the 420 x 500 window; the photo opens covering it at 16.7) and the screen's width.
void BM_DragFrame(benchmark::State& state) {
  Framing f(bigPhoto(), static_cast<int>(state.range(1)));
  f.scaleTo(state.range(0) / 100.0);
  rt::Stage& st = f.host.stage();
  st.pointerDown(1, f.centre.x, f.centre.y);
  int step = 0;
  for (auto _ : state) {
    double dx = (step++ % 2) ? 3 : -3;
    st.pointerMove(1, f.centre.x + dx, f.centre.y + dx);
    st.tick();
    benchmark::DoNotOptimize(st.render().width());
  }
  st.pointerUp(1, f.centre.x, f.centre.y);
  state.counters["scale"] = f.screen().photoScale();
}
BENCHMARK(BM_DragFrame)->Args({100, 720})->Args({17, 720})->Args({100, 1440})->Args({17, 1440})->Unit(benchmark::kMillisecond);

// Done's cut of the window out of the 12 MP photo, scaled to fill the window.
void BM_Cut(benchmark::State& state) {
  auto photo = bigPhoto();
  Framing f(photo);
  auto& app = Application::instance();
  for (auto _ : state) {
    state.PauseTiming();
    app.screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    f.show(photo);
    f.scaleTo(0.17);
    state.ResumeTiming();
    f.host.tap("*/btnDone");
  }
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond)->Iterations(20);

// From the tap on the gallery button (the gallery answers at once with a 12 MP JPEG with a face) to
// the framing screen drawn still on the face: the JPEG decoded, the screen shown, the faces found and
// the photo moved to the face, one frame drawn. The counter is the time until the screen first shows.
void BM_PickToFramingStill(benchmark::State& state) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench_framing_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path gallery = dir / "face.jpg";
  {
    auto bytes = face_photos::stored(*facePhoto().image);
    std::FILE* out = std::fopen(gallery.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  hosts::HeadlessHost host(onScreen(720, gallery));
  host.advance(1500);
  auto& app = Application::instance();
  app.draft().setFingerNum(1);
  double shownMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (host.currentScreen() != "VideoMenuScreen") app.screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    app.screen().showPopup(PopupName::CHOOSE_PHOTO_POPUP);
    host.advance(1000);
    int answers = facesAnswers(host);
    state.ResumeTiming();
    auto start = Clock::now();
    host.tap("*/btnGallery");
    bool shown = false;
    while (facesAnswers(host) == answers && msSince(start) < 30000) {
      host.loop().runUntil([&] { return facesAnswers(host) > answers; }, 5);
      host.advance(50);
      if (!shown && host.currentScreen() == "SetImageScreen") {
        shown = true;
        shownMs += msSince(start);
      }
    }
    benchmark::DoNotOptimize(host.stage().render().width());
  }
  state.counters["shown_ms"] = shownMs / static_cast<double>(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PickToFramingStill)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The process's peak resident memory after the app framed a 12 MP photo: shown, searched for faces,
// dragged, pinched, drawn, cut, and the member step reached. Argument: the screen's width (run one
// alone: the peak is the process's).
void BM_PeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    Framing f(facePhoto().image, static_cast<int>(state.range(0)));
    rt::Stage& st = f.host.stage();
    st.render();
    f.pinch(0.5);
    st.pointerDown(1, f.centre.x, f.centre.y);
    st.pointerMove(1, f.centre.x + 40, f.centre.y + 30);
    st.pointerUp(1, f.centre.x + 40, f.centre.y + 30);
    st.render();
    f.pinch(1.5);
    st.render();
    f.host.tap("*/btnDone");
    f.host.advance(600);
    st.render();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PeakMemory)->Arg(720)->Arg(1440)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
