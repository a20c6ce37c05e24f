#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/Device.hpp"
#include "runtime/core/EmulatedDevice.hpp"

namespace hosts {

// The device profiles compiled into the hosts (hosts/profiles/*.json), by name ("iphone").
std::vector<std::string> profileNames();

// A profile file's two parts: the device, and what its emulated services answer.
struct Profile {
  rt::DeviceProfile device;
  rt::EmulatedDevice emulator;
};

// A compiled-in profile by name, or a profile file when the argument names a .json file.
// Relative fixture paths are resolved against fixturesRoot. Throws std::runtime_error naming the
// profile and what is wrong (unknown name, unreadable file, bad field).
Profile loadProfile(const std::string& nameOrFile, const std::filesystem::path& fixturesRoot);

// Where the profiles' fixture paths point by default: the installed copy beside an installed host,
// else the source tree the hosts were built from.
std::filesystem::path defaultFixturesRoot();

}  // namespace hosts
