#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/extensions/social/IVideoShareExtension.hpp"
#include "app/utils/PlatformCheckHelper.hpp"

// Hands the saved video to the other apps through the share extension; nothing waits for them.
class SocialMediaHelper {
 public:
  static constexpr const char* FACEBOOK_MESSAGE = "Test FB";

  explicit SocialMediaHelper(const PlatformCheckHelper& platform);

  // Each takes the video's path relative to the app's storage folder ("videos/video.mp4").
  void shareFacebook(const std::string& videoUrl);
  void shareInstagram(const std::string& videoUrl);
  void saveToCameraRoll(const std::string& videoUrl);

  // The one attachment of a share: the video's native path, "native", its media type and its name.
  static std::string attachment(const std::filesystem::path& nativePath);
  const std::optional<std::filesystem::path>& videoFile() const { return _videoFile; }

 private:
  // The attachment list of the video, or none when the path does not name a file in the storage folder.
  std::optional<IVideoShareExtension::Texts> resolve(const std::string& videoUrl);

  std::unique_ptr<IVideoShareExtension> _videoShareExt;
  std::optional<std::filesystem::path> _videoFile;
};
