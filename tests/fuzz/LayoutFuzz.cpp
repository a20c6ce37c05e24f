// Layouts: any document loads and draws, or is refused with the loader's own error.
#include <stdexcept>

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/layout/Layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (rt::setLogSink([](const std::string&) {}), true);
  (void)quiet;
  std::shared_ptr<const rt::Layout> layout;
  try {
    layout = rt::Layout::parse({data, size}, "fuzz.svg");
    layout->loadArtwork();
  } catch (const std::runtime_error&) {
    return 0;
  }
  // Small, so that each run stays quick; the drawing is scaled to fit as on a phone.
  rt::Loop loop;
  rt::Stage stage(70, 124);
  auto root = layout->instantiate();
  stage.addChild(root);
  stage.render();
  for (int frame = 0; frame < 3; ++frame) {
    stage.tick();
    stage.render();
  }
  return 0;
}
