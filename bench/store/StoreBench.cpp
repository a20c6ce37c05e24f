// Saving and loading families of five 300 x 300 photos and five 3.7 s voices through the real
// SQLite store, with its fsyncs, in a folder on the machine's disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>

#include "app/manager/FamilyDraft.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/base/TimeUtil.hpp"
#include "runtime/core/Device.hpp"
#include "runtime/core/Log.hpp"

namespace {

constexpr int kSide = 300;
constexpr std::size_t kVoiceBytes = 163170 * 4;  // 3.7 s at 44,100 Hz, float32

// The store's folder, and the moment sessions are saved at.
struct Folder {
  Folder() : previousClock(TimeUtil::setClock([this] { return now; })) {
    rt::setLogSink([](const std::string&) {});
    char tmpl[] = "/tmp/quillaby-bench-store-XXXXXX";
    dir = ::mkdtemp(tmpl);
    rt::DeviceProfile p;
    p.dataDir = dir.string();
    rt::setDevice(p);
  }
  ~Folder() {
    TimeUtil::setClock(previousClock);
    rt::setDevice(rt::DeviceProfile{});
    std::filesystem::remove_all(dir);
  }
  std::uintmax_t bytesOnDisk() const {
    std::uintmax_t total = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) total += e.file_size();
    return total;
  }
  std::filesystem::path dir;
  double now = 1.7e12;
  TimeUtil::Clock previousClock;
};

// The sessions and the draft over them, as the app wires them.
struct Model {
  Model() : repository(rt::LocalStore::open("Quillaby")), draft(repository) {}
  void loadFamily() { draft.loadFamily(); }
  SessionRepository repository;
  FamilyDraft draft;
};

std::unique_ptr<Model> open() {
  return std::make_unique<Model>();
}

// A family whose photos and voices differ from every other seed's, as real ones would.
void fill(Model& data, int seed) {
  for (int n = 1; n <= 5; ++n) {
    auto image = std::make_shared<rt::Image>(kSide, kSide, false);
    std::vector<std::uint32_t> px(static_cast<std::size_t>(kSide) * kSide);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<std::uint32_t>((i + 1) * (seed * 5 + n) * 2654435761u >> 8);
    image->setPixels(px);
    auto voice = std::make_shared<ByteBuffer>(kVoiceBytes);
    for (std::size_t i = 0; i < voice->size(); ++i) (*voice)[i] = static_cast<std::uint8_t>(i * (seed + n));
    data.draft.setFingerNum(n);
    data.draft.setFingerImage(image);
    data.draft.setFamilyMember(n);
    data.draft.setFamilyMemberVoice(voice);
  }
  data.draft.setHand(1);
  data.draft.setBackground(2);
}

void saveNewFamilies(Model& data, double& now, int count, int firstSeed) {
  for (int i = 0; i < count; ++i) {
    data.draft.resetFamily();
    fill(data, firstSeed + i);
    now += 1;
    data.draft.saveFamily();
  }
}

// Each save timed on its own, so the median and the slowest (the one that also checkpoints the
// journal into the file) are both seen.
void timeSaves(benchmark::State& state, const std::function<void(Model&, int)>& prepare) {
  Folder folder;
  double& now = folder.now;
  auto data = open();
  data->loadFamily();
  saveNewFamilies(*data, now, 4, 0);
  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    prepare(*data, round++);
    now += 1;
    auto start = std::chrono::steady_clock::now();
    if (!data->draft.saveFamily()) state.SkipWithError("save failed");
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    ms.push_back(t * 1000);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["max_ms"] = ms.back();
  state.counters["store_bytes"] = static_cast<double>(folder.bytesOnDisk());
}

// A new family into a full store: one record dropped, one appended, flushed to disk.
void BM_SaveNewFamilyIntoFullStore(benchmark::State& state) {
  timeSaves(state, [](Model& data, int round) {
    data.draft.resetFamily();
    fill(data, 100 + round);
  });
}
BENCHMARK(BM_SaveNewFamilyIntoFullStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// An opened record saved again: replaced in place.
void BM_ResaveOpenedFamily(benchmark::State& state) {
  timeSaves(state, [](Model& data, int round) {
    if (round == 0) data.draft.openSession(2);
  });
}
BENCHMARK(BM_ResaveOpenedFamily)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// One finished edit (a member chosen) of a family of five photos and voices, timed on its own: a
// new family's kept copy is rewritten whole, as a saved family's record is.
void timeEdits(benchmark::State& state, bool saved) {
  Folder folder;
  auto data = open();
  data->loadFamily();
  saveNewFamilies(*data, folder.now, 3, 0);
  if (saved) {
    data->draft.openSession(2);
  } else {
    data->draft.resetFamily();
    fill(*data, 50);
  }
  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    data->draft.setFingerNum(round % 5 + 1);
    auto start = std::chrono::steady_clock::now();
    data->draft.setFamilyMember(round++ % 17 + 1);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    ms.push_back(t * 1000);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}
void BM_KeepEditOfNewFamily(benchmark::State& state) { timeEdits(state, false); }
BENCHMARK(BM_KeepEditOfNewFamily)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
void BM_KeepEditOfSavedFamily(benchmark::State& state) { timeEdits(state, true); }
BENCHMARK(BM_KeepEditOfSavedFamily)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// Start-up: open the store file and load four records into the model.
void BM_OpenAndLoadFourFamilies(benchmark::State& state) {
  Folder folder;
  double& now = folder.now;
  {
    auto data = open();
    data->loadFamily();
    saveNewFamilies(*data, now, 4, 0);
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto data = open();
    data->loadFamily();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (data->repository.sessions().size() != 4) state.SkipWithError("records missing");
  }
  state.counters["store_bytes"] = static_cast<double>(folder.bytesOnDisk());
}
BENCHMARK(BM_OpenAndLoadFourFamilies)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
