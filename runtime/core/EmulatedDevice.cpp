#include "runtime/core/EmulatedDevice.hpp"

#include "runtime/core/ProfileFields.hpp"

namespace rt {

EmulatedDevice parseEmulatedDevice(const std::string& jsonText, const std::string& sourceName) {
  ProfileFields fields(jsonText, sourceName);
  EmulatedDevice e;
  fields.text("microphoneFixture", e.microphoneFixture);
  fields.texts("installedApps", e.installedApps);
  fields.texts("nativeExtensions", e.nativeExtensions);
  fields.positive("shareHandOverMs", e.shareHandOverMs);
  fields.text("galleryAnswer", e.galleryAnswer);
  if (e.galleryAnswer != "saved" && e.galleryAnswer != "error" && e.galleryAnswer != "never")
    fields.fail("galleryAnswer", "must be saved, error or never");
  return e;
}

}  // namespace rt
