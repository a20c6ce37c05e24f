/*
 * Turns a video's storage path into a native file and passes it to the platform's share extension
 * as a one-item attachment list. The three public calls take the same way: resolve() first, then
 * the extension, which is called only if there is a list.
 */
#include "app/utils/SocialMediaHelper.hpp"

#include <stdexcept>

#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"

SocialMediaHelper::SocialMediaHelper(const PlatformCheckHelper& platform)
    : _videoShareExt(IVideoShareExtension::make(platform.isIOS())) {}

std::string SocialMediaHelper::attachment(const std::filesystem::path& nativePath) {
  return nativePath.string() + "|native|video/mp4|Video_Test";
}

std::optional<IVideoShareExtension::Texts> SocialMediaHelper::resolve(const std::string& videoUrl) {
  try {
    _videoFile = rt::files::resolve(videoUrl);
  } catch (const std::invalid_argument& e) {
    // Clears the file of an earlier call too, so that videoFile() does not go on naming it after a
    // failure.
    _videoFile.reset();
    rt::log("SocialMediaHelper: no video to share:", e.what());
    return std::nullopt;
  }
  return IVideoShareExtension::Texts{attachment(*_videoFile)};
}

void SocialMediaHelper::shareFacebook(const std::string& videoUrl) {
  rt::log("shareFacebook");
  if (auto attachments = resolve(videoUrl)) _videoShareExt->composeFacebook(FACEBOOK_MESSAGE, *attachments);
}

void SocialMediaHelper::shareInstagram(const std::string& videoUrl) {
  rt::log("shareInstagram");
  if (auto attachments = resolve(videoUrl)) _videoShareExt->composeInstagram(*attachments);
}

void SocialMediaHelper::saveToCameraRoll(const std::string& videoUrl) {
  rt::log("saveToCameraRoll");
  if (auto attachments = resolve(videoUrl)) _videoShareExt->saveVideoToCameraRoll(*attachments);
}
