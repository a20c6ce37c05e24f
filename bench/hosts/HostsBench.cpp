// The headless host: start-up to the first drawn frame, a second of the app's time, a frame, a
// screenshot.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "hosts/headless/HeadlessHost.hpp"
#include "runtime/core/Log.hpp"

namespace {

hosts::HeadlessOptions phone() {
  hosts::HeadlessOptions o;
  o.profile = "android-phone";
  return o;
}

// From nothing to the intro screen drawn: profile, storage folder, stage, the app's start-up, a render.
void BM_StartToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    hosts::HeadlessHost host(phone());
    benchmark::DoNotOptimize(host.stage().render().width());
  }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond);

// One second of the start screen under the virtual clock: 20 frames ticked, nothing drawn.
void BM_AdvanceOneSecond(benchmark::State& state) {
  hosts::HeadlessHost host(phone());
  host.advance(1600);
  for (auto _ : state) host.advance(1000);
}
BENCHMARK(BM_AdvanceOneSecond)->Unit(benchmark::kMicrosecond);

// The start screen drawn at 1080 x 2340, every frame fresh (the tree is marked changed).
void BM_RenderStartScreen(benchmark::State& state) {
  hosts::HeadlessHost host(phone());
  host.advance(1600);
  for (auto _ : state) {
    host.stage().invalidate();
    benchmark::DoNotOptimize(host.stage().render().width());
  }
}
BENCHMARK(BM_RenderStartScreen)->Unit(benchmark::kMillisecond);

// A screenshot step of the start screen at 1080 x 2340: render and PNG.
void BM_Screenshot(benchmark::State& state) {
  hosts::HeadlessHost host(phone());
  host.advance(1600);
  std::filesystem::path file = host.dataDir() / "shot.png";
  for (auto _ : state) host.screenshot(file);
}
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
