// Bringing recorded answers in tune and on the beat: one 3.7 s sung take (80 cents flat, 150 ms
// late) on the cores this process may use, and the whole family video filmed with five such takes,
// the family's tuning off and then on in each repetition so that both meet the same load.
// bench/voice/run gives the medians on 2 cores.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "runtime/media/voice/VoiceTuner.hpp"
#include "tests/unit/runtime/media/SungTake.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int usableCpus() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

void BM_TuneOneTake(benchmark::State& state) {
  auto take = rt::Sound::fromSamples(sungtake::sungTake(-80, 0.15, false));
  const auto& melody = sungtake::answerMelody();
  for (auto _ : state) {
    auto tuned = rt::voice::tuneToMelody(take, melody);
    if (tuned == take) state.SkipWithError("the take was not tuned");
    benchmark::DoNotOptimize(tuned);
  }
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_TuneOneTake)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FilmingWithFiveTakesTuningOffThenOn(benchmark::State& state) {
  hosts::HeadlessHost host;
  host.advance(1600);
  FamilyDraft& data = Application::instance().draft();
  const double offsets[] = {-80, 60, -150, 200, -30}, lates[] = {0.15, 0.08, 0, 0.15, 0.08};
  for (int n = 1; n <= 5; ++n) {
    auto jpeg = rt::files::readFile(std::string(QUILLABY_SOURCE_DIR) + "/tests/fixtures/device/photo-portrait.jpg");
    data.setFingerNum(n);
    data.setFingerImage(rt::Image::decode(*jpeg));
    data.setFamilyMember(n);
    data.setFamilyMemberVoice(
        std::make_shared<const ByteBuffer>(sungtake::asVoiceBytes(sungtake::sungTake(offsets[n - 1], lates[n - 1], n % 2 == 0))));
  }
  data.setHand(1);
  data.setBackground(1);
  auto film = [&] {
    auto t0 = Clock::now();
    Application::instance().screen().showScreen(ScreenName::FINAL_SCREEN);
    auto& encoder = host.services().encoder;
    while (!encoder.isRecording()) host.advance(50);
    while (encoder.isRecording()) host.advance(50);
    host.loop().runUntil([] { return Application::instance().screen().curScreen()->screenClass() == ScreenName::VIDEO_MENU_SCREEN; },
                         60000);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    data.setVoiceTuned(false);
    const double off = film();
    data.setVoiceTuned(true);
    const double on = film();
    state.SetIterationTime(on);
    state.counters["off_s"] = off;
    state.counters["on_s"] = on;
    state.counters["on_over_off"] = on / off;
  }
  state.counters["nproc"] = usableCpus();
}
BENCHMARK(BM_FilmingWithFiveTakesTuningOffThenOn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
