/*
 * Reads an emulated device's answers from profile JSON. Flat fields go through ProfileFields;
 * nested objects go through a local helper that checks the object and hands its reader three small
 * checkers bound to it. A wrong value ends the parse with an exception, so the caller never gets a
 * half-read result.
 */
#include "runtime/core/EmulatedDevice.hpp"

#include "runtime/core/ProfileFields.hpp"

namespace rt {

EmulatedDevice parseEmulatedDevice(const std::string& jsonText, const std::string& sourceName) {
  ProfileFields fields(jsonText, sourceName);
  EmulatedDevice e;
  fields.text("cameraFixture", e.cameraFixture);
  fields.text("galleryFixture", e.galleryFixture);
  fields.text("microphoneFixture", e.microphoneFixture);
  fields.texts("installedApps", e.installedApps);
  fields.texts("nativeExtensions", e.nativeExtensions);
  fields.positive("shareHandOverMs", e.shareHandOverMs);
  fields.text("galleryAnswer", e.galleryAnswer);
  if (e.galleryAnswer != "saved" && e.galleryAnswer != "error" && e.galleryAnswer != "never")
    fields.fail("galleryAnswer", "must be saved, error or never");
  // A phone's encoder answers a few frames after the request.
  std::string platform;
  // The platform is read here only to choose the encoder's default delay. This has to come before
  // encoderLoadMs is read, so that a value in the profile replaces the 150.
  fields.text("platform", platform);
  if (platform == "IOS" || platform == "ANDROID") e.encoderLoadMs = 150;
  fields.positive("encoderLoadMs", e.encoderLoadMs);
  const nlohmann::json& j = fields.json();
  // A section missing from the profile leaves the struct's defaults as they are.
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
    // An empty allowed list accepts any text. Otherwise the value is stored first and then
    // compared; "later" as a camera answer matches nothing and throws with "must be one of photo,
    // cancel, failure, undecodable".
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
    // Zero is accepted and means no delay; a negative number is refused.
    auto delay = [&](double& out) {
      if (!o.contains("delayMs")) return;
      if (!o["delayMs"].is_number() || o["delayMs"].get<double>() < 0)
        throw std::runtime_error(where + " \"delayMs\" must be a number of milliseconds");
      out = o["delayMs"].get<double>();
    };
    read(flag, word, delay);
  };
  // The pairs carry pointers into e, so one reader fills both structs in place.
  for (auto [key, source] : {std::pair{"cameraService", &e.cameraService}, std::pair{"photoLibrary", &e.photoLibrary}}) {
    section(key, [source = source](auto& flag, auto& word, auto& delay) {
      flag("supported", source->supported);
      word("permission", source->permission, {});
      word("requestAnswer", source->requestAnswer, {});
      word("answer", source->answer, {"photo", "cancel", "failure", "undecodable"});
      delay(source->delayMs);
    });
  }
  section("imagePicker", [&e](auto& flag, auto& word, auto& delay) {
    flag("camera", e.imagePicker.camera);
    flag("gallery", e.imagePicker.gallery);
    word("answer", e.imagePicker.answer, {"jpeg", "status", "picture", "cancel", "undecodable"});
    delay(e.imagePicker.delayMs);
  });
  return e;
}

}  // namespace rt
