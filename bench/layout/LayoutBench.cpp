// Loading a layout (parse once) and making a fresh tree from it (every show of a screen).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "runtime/layout/Layout.hpp"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t countNodes(const rt::Node& n) {
  std::size_t count = 1;
  if (n.isContainer()) {
    for (const auto& c : static_cast<const rt::Container&>(n).children()) count += countNodes(*c);
  }
  return count;
}

void parse(benchmark::State& state, const std::string& path) {
  std::string text = readFile(std::string(QUILLABY_SOURCE_DIR) + "/" + path);
  if (text.empty()) {
    state.SkipWithError(("missing " + path).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rt::Layout::parse(text, path));
  state.counters["nodes"] = static_cast<double>(countNodes(*rt::Layout::parse(text, path)->instantiate()));
}

void instantiate(benchmark::State& state, const std::string& path) {
  std::string text = readFile(std::string(QUILLABY_SOURCE_DIR) + "/" + path);
  if (text.empty()) {
    state.SkipWithError(("missing " + path).c_str());
    return;
  }
  auto layout = rt::Layout::parse(text, path);
  for (auto _ : state) benchmark::DoNotOptimize(layout->instantiate());
}

// The parse with every piece of artwork read by librsvg, which a screen otherwise does only for
// the pieces it shows, when it first shows them.
void parseWithAllArtwork(benchmark::State& state, const std::string& path) {
  std::string text = readFile(std::string(QUILLABY_SOURCE_DIR) + "/" + path);
  if (text.empty()) {
    state.SkipWithError(("missing " + path).c_str());
    return;
  }
  for (auto _ : state) rt::Layout::parse(text, path)->loadArtwork();
}

}  // namespace

// The sample portrait screen: background art, buttons, static and input text, frames, a timeline.
BENCHMARK_CAPTURE(parse, sample, std::string("tests/fixtures/layouts/sample.svg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(instantiate, sample, std::string("tests/fixtures/layouts/sample.svg"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseWithAllArtwork, sample, std::string("tests/fixtures/layouts/sample.svg"))->Unit(benchmark::kMillisecond);
// The busiest shipped layout, when it is there.
BENCHMARK_CAPTURE(parse, final, std::string("app/assets/layouts/final.svg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(instantiate, final, std::string("app/assets/layouts/final.svg"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseWithAllArtwork, final, std::string("app/assets/layouts/final.svg"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
