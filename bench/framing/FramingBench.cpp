// Framing a 12-megapixel photo (4000 x 3000) on a 720 x 1280 screen: a frame while the photo is
// dragged, as it starts (one design unit per pixel) and scaled down to the window; the cut; and
// the whole app's peak memory through a framing (run that one alone: the peak is the process's).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <memory>

#include "Application.hpp"
#include "data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "manager/FamilyDraft.hpp"
#include "manager/ScreenManager.hpp"
#include "screen/SetImageScreen.hpp"

namespace {

constexpr int PHOTO_W = 4000, PHOTO_H = 3000;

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

struct Framing {
  hosts::HeadlessHost host;
  rt::Point centre;

  explicit Framing(rt::ImagePtr photo) {
    host.advance(1500);
    auto& app = Application::instance();
    app.draft().setFingerNum(1);
    app.screen().showScreen(SetImageScreen::framing(std::move(photo)));
    host.advance(50);
    auto& s = screen();
    const rt::Rect& w = s.window();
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
};

// One frame of a drag: the finger moves, the stage draws. Argument: the photo's scale in percent
// (100 as it starts; 17 about fills the 420 x 500 window).
void BM_DragFrame(benchmark::State& state) {
  Framing f(bigPhoto());
  if (state.range(0) != 100) f.pinch(state.range(0) / 100.0);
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
BENCHMARK(BM_DragFrame)->Arg(100)->Arg(17)->Unit(benchmark::kMillisecond);

// Done's cut of the window out of the 12 MP photo, scaled to fill the window.
void BM_Cut(benchmark::State& state) {
  auto photo = bigPhoto();
  Framing f(photo);
  auto& app = Application::instance();
  for (auto _ : state) {
    state.PauseTiming();
    app.screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    app.screen().showScreen(SetImageScreen::framing(photo));
    f.pinch(0.17);
    state.ResumeTiming();
    f.host.tap("*/btnDone");
  }
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond)->Iterations(20);

// The process's peak resident memory after the app framed a 12 MP photo: shown, dragged, pinched,
// drawn, cut, and the member step reached.
void BM_PeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    Framing f(bigPhoto());
    rt::Stage& st = f.host.stage();
    st.render();
    f.pinch(0.5);
    st.pointerDown(1, f.centre.x, f.centre.y);
    st.pointerMove(1, f.centre.x + 40, f.centre.y + 30);
    st.pointerUp(1, f.centre.x + 40, f.centre.y + 30);
    st.render();
    f.pinch(0.4);
    st.render();
    f.host.tap("*/btnDone");
    f.host.advance(600);
    st.render();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
