#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runtime/core/Device.hpp"

// Every test gets a storage folder of its own.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillaby-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    rt::DeviceProfile profile;
    profile.dataDir = dir.string();
    rt::setDevice(profile);
  }
  void TearDown() override {
    rt::setDevice(rt::DeviceProfile{});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path file() const { return dir / "Quillaby.sqlite"; }

  std::filesystem::path dir;
};
