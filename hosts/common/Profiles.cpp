/*
 * Finds a device profile's JSON by name among the compiled-in assets or on disk, and parses it
 * into a Profile. A compiled-in name is tried first, then a path ending in .json; anything else
 * fails with the list of known names. Fixture paths are made usable last, against a root that
 * defaultFixturesRoot() can supply.
 */
#include "hosts/common/Profiles.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "runtime/core/Assets.hpp"

namespace hosts {
namespace fs = std::filesystem;
namespace {
const std::string kPrefix = "hosts/profiles/";
const std::string kSuffix = ".json";
}  // namespace

std::vector<std::string> profileNames() {
  std::vector<std::string> names;
  for (const auto& asset : rt::assets::list(kPrefix)) {
    // "hosts/profiles/iphone.json" has 26 characters; less 15 for the prefix and 5 for the suffix,
    // the 6 of "iphone" remain.
    if (asset.size() > kSuffix.size() && asset.ends_with(kSuffix))
      names.push_back(asset.substr(kPrefix.size(), asset.size() - kPrefix.size() - kSuffix.size()));
  }
  return names;
}

Profile loadProfile(const std::string& nameOrFile, const fs::path& fixturesRoot) {
  std::string text;
  std::string source;
  if (auto bytes = rt::assets::find(kPrefix + nameOrFile + kSuffix)) {
    text.assign(bytes->begin(), bytes->end());
    source = "profile " + nameOrFile;
  } else if (nameOrFile.ends_with(kSuffix)) {
    std::ifstream in(nameOrFile, std::ios::binary);
    if (!in) throw std::runtime_error(nameOrFile + ": cannot read the profile file");
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    source = nameOrFile;
  } else {
    std::string known;
    for (const auto& n : profileNames()) known += (known.empty() ? "" : ", ") + n;
    throw std::runtime_error("unknown device profile \"" + nameOrFile + "\" (known: " + known + ")");
  }
  // Both parsers read the same text, and source tells them what to call it.
  Profile p{rt::parseDeviceProfile(text, source), rt::parseEmulatedDevice(text, source)};
  for (std::string* fixture : {&p.emulator.cameraFixture, &p.emulator.galleryFixture, &p.emulator.microphoneFixture}) {
    // An empty path stays empty, since joining it would turn "no fixture" into the root folder
    // itself.
    if (!fixture->empty() && fs::path(*fixture).is_relative()) *fixture = (fixturesRoot / *fixture).string();
  }
  return p;
}

fs::path defaultFixturesRoot() {
  std::error_code ec;
  fs::path installed = fs::read_symlink("/proc/self/exe", ec).parent_path() / QUILLABY_INSTALLED_FIXTURES;
  // The link's error is tested before is_directory() reuses ec.
  if (!ec && fs::is_directory(installed, ec)) return installed.lexically_normal();
  return QUILLABY_SOURCE_DIR;
}

}  // namespace hosts
