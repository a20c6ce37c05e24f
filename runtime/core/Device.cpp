#include "runtime/core/Device.hpp"

#include <stdexcept>
#include <tuple>

#include "runtime/core/ProfileFields.hpp"

namespace rt {
namespace {
DeviceProfile& current() {
  static DeviceProfile p;
  return p;
}
}  // namespace

const DeviceProfile& device() { return current(); }
void setDevice(const DeviceProfile& profile) { current() = profile; }

DeviceProfile parseDeviceProfile(const std::string& jsonText, const std::string& sourceName) {
  ProfileFields fields(jsonText, sourceName);
  const nlohmann::json& j = fields.json();
  DeviceProfile p;
  auto text = [&](const char* key, std::string& out) { fields.text(key, out); };
  auto number = [&](const char* key, auto& out) { fields.positive(key, out); };
  text("name", p.name);
  text("platform", p.platform);
  text("os", p.os);
  number("screenWidth", p.screenWidth);
  number("screenHeight", p.screenHeight);
  number("density", p.density);
  if (j.contains("safeAreaInsets")) {
    const nlohmann::json& insets = j["safeAreaInsets"];
    std::string where = sourceName + ": \"safeAreaInsets\"";
    if (!insets.is_object()) throw std::runtime_error(where + " must be an object");
    for (auto [key, out, side] : {std::tuple{"top", &p.safeAreaInsets.top, p.screenHeight},
                                  std::tuple{"right", &p.safeAreaInsets.right, p.screenWidth},
                                  std::tuple{"bottom", &p.safeAreaInsets.bottom, p.screenHeight},
                                  std::tuple{"left", &p.safeAreaInsets.left, p.screenWidth}}) {
      if (!insets.contains(key)) continue;
      // Two opposite insets together must leave most of the screen.
      if (!insets[key].is_number_integer() || insets[key].get<long long>() < 0 || insets[key].get<long long>() > side / 4)
        throw std::runtime_error(where + " \"" + key + "\" must be whole pixels, at most a quarter of the screen");
      *out = insets[key].get<int>();
    }
  }
  text("model", p.model);
  text("manufacturer", p.manufacturer);
  text("cameraFixture", p.cameraFixture);
  text("galleryFixture", p.galleryFixture);
  text("dataDir", p.dataDir);
  auto section = [&](const char* key, auto&& read) {
    if (!j.contains(key)) return;
    if (!j[key].is_object()) throw std::runtime_error(sourceName + ": \"" + key + "\" must be an object");
    const nlohmann::json& o = j[key];
    std::string where = sourceName + ": \"" + key + "\"";
    auto flag = [&](const char* k, bool& out) {
      if (!o.contains(k)) return;
      if (!o[k].is_boolean()) throw std::runtime_error(where + " \"" + k + "\" must be true or false");
      out = o[k].get<bool>();
    };
    auto word = [&](const char* k, std::string& out, std::initializer_list<const char*> allowed) {
      if (!o.contains(k)) return;
      if (!o[k].is_string()) throw std::runtime_error(where + " \"" + k + "\" must be text");
      out = o[k].get<std::string>();
      if (allowed.size() == 0) return;
      std::string list;
      for (const char* a : allowed) {
        if (out == a) return;
        list += (list.empty() ? "" : ", ") + std::string(a);
      }
      throw std::runtime_error(where + " \"" + k + "\" must be one of " + list);
    };
    auto delay = [&](double& out) {
      if (!o.contains("delayMs")) return;
      if (!o["delayMs"].is_number() || o["delayMs"].get<double>() < 0)
        throw std::runtime_error(where + " \"delayMs\" must be a number of milliseconds");
      out = o["delayMs"].get<double>();
    };
    read(flag, word, delay);
  };
  for (auto [key, source] : {std::pair{"cameraService", &p.cameraService}, std::pair{"photoLibrary", &p.photoLibrary}}) {
    section(key, [source = source](auto& flag, auto& word, auto& delay) {
      flag("supported", source->supported);
      word("permission", source->permission, {});
      word("requestAnswer", source->requestAnswer, {});
      word("answer", source->answer, {"photo", "cancel", "failure", "undecodable"});
      delay(source->delayMs);
    });
  }
  section("imagePicker", [&p](auto& flag, auto& word, auto& delay) {
    flag("camera", p.imagePicker.camera);
    flag("gallery", p.imagePicker.gallery);
    word("answer", p.imagePicker.answer, {"jpeg", "status", "picture", "cancel", "undecodable"});
    delay(p.imagePicker.delayMs);
  });
  if (p.platform != "IOS" && p.platform != "ANDROID" && p.platform != "DESKTOP")
    throw std::runtime_error(sourceName + ": \"platform\" must be IOS, ANDROID or DESKTOP");
  return p;
}

}  // namespace rt
