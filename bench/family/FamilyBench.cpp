// The hand screen shown with a photo on every finger: the layout made, five photos scaled and
// clipped on their fingertips, the member pictures, and the first frame drawn at 720 x 1280.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"

namespace {

// A framed photo as the framing screen cuts it (its window, 420 x 500), with detail everywhere.
rt::ImagePtr framedPhoto(std::uint32_t seed) {
  constexpr int w = 420, h = 500;
  auto image = std::make_shared<rt::Image>(w, h, false);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
  image->setPixels(px);
  return image;
}

void BM_ShowHandScreenWithFivePhotos(benchmark::State& state) {
  hosts::HeadlessHost host;
  host.advance(1600);
  auto& app = Application::instance();
  for (int n = 1; n <= 5; ++n) {
    app.draft().setFingerNum(n);
    app.draft().setFingerImage(framedPhoto(static_cast<std::uint32_t>(n)));
  }
  app.screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
  host.stage().render();
  for (auto _ : state) {
    app.screen().showScreen(ScreenName::SET_FINGERS_SCREEN);
    benchmark::DoNotOptimize(host.stage().render().width());
    state.PauseTiming();
    app.screen().showScreen(ScreenName::VIDEO_MENU_SCREEN);
    host.stage().render();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShowHandScreenWithFivePhotos)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
