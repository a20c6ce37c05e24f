// A 12-megapixel JPEG (4000 x 3000) picked from the gallery: from the tap on Gallery to the framing
// screen drawn with it; its decode alone; and the process's peak memory over one such pick (run that
// one alone: the peak is the process's). The photo is made by the ffmpeg command line, in its own
// process, so that making it adds nothing to the peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/Application.hpp"
#include "app/data/PopupName.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/photo/ImageDecoder.hpp"

namespace {
namespace fs = std::filesystem;

const fs::path& photoFile() {
  static const fs::path file = [] {
    fs::path f = fs::temp_directory_path() / ("quillaby-bench-12mp-" + std::to_string(::getpid()) + ".jpg");
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=4000x3000 -frames:v 1 -q:v 3 '" +
                      f.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the 12 MP photo");
    std::atexit([] { fs::remove(photoFile()); });
    return f;
  }();
  return file;
}

struct Picking {
  std::unique_ptr<hosts::HeadlessHost> host;
  Picking() {
    host = std::make_unique<hosts::HeadlessHost>();
    host->emulator().galleryFixture = photoFile().string();
    host->emulator().photoLibrary.delayMs = 0;
    host->advance(1500);
    Application::instance().draft().setFingerNum(1);
  }
  // One pick: popup, Gallery, the decode, the framing screen drawn.
  void pick() {
    auto& screens = Application::instance().screen();
    screens.showScreen(ScreenName::VIDEO_MENU_SCREEN);
    screens.showPopup(PopupName::CHOOSE_PHOTO_POPUP);
    host->tap("*/btnGallery");
    host->advance(0);
    if (!host->loop().runUntil([&] { return screens.curScreen()->isInstanceOf(ScreenName::SET_PHOTO_SCREEN); }, 10000))
      throw std::runtime_error("the framing screen did not come");
    host->stage().render();
  }
};

void BM_PickedToFramingShown(benchmark::State& state) {
  Picking p;
  for (auto _ : state) p.pick();
}
BENCHMARK(BM_PickedToFramingShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_DecodeToPicture(benchmark::State& state) {
  rt::Loop loop;
  for (auto _ : state) {
    rt::ImageDecoder decoder;
    rt::ImagePtr picture;
    decoder.load({photoFile(), false}, [&](rt::ImagePtr p, const std::string&) { picture = std::move(p); });
    loop.runUntil([&] { return picture != nullptr; }, 10000);
    benchmark::DoNotOptimize(picture->width());
  }
}
BENCHMARK(BM_DecodeToPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_PeakMemory(benchmark::State& state) {
  photoFile();
  for (auto _ : state) {
    Picking p;
    p.pick();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
