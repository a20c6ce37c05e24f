#include <gtest/gtest.h>

#include "runtime/core/Assets.hpp"
#include "runtime/layout/Layout.hpp"

// Every layout the app ships loads and makes a tree; any bad one fails here, by name.
TEST(ShippedLayouts, EveryEmbeddedLayoutLoadsAndInstantiates) {
  int checked = 0;
  for (const auto& asset : rt::assets::list("layouts/")) {
    if (asset.size() < 4 || asset.compare(asset.size() - 4, 4, ".svg") != 0) continue;
    std::string name = asset.substr(8, asset.size() - 12);
    SCOPED_TRACE(asset);
    try {
      auto layout = rt::Layout::load(name);
      layout->loadArtwork();
      auto root = layout->instantiate();
      EXPECT_GT(root->numChildren(), 0u) << asset << " draws nothing";
      EXPECT_GT(layout->width(), 0);
      EXPECT_GT(layout->height(), 0);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "the app ships no layouts yet";
}
