#pragma once

// Whether the Facebook and Instagram apps are on the device: whether some app opens their links.
// Asked afresh every time, as an app can be installed while this one runs.
class InstalledAppCheckHelper {
 public:
  static constexpr const char* FACEBOOK_LINK = "fb://page/1530721490527071";
  static constexpr const char* INSTAGRAM_LINK = "instagram://user?username=quillaby";

  static bool isFacebookAppInstalled();
  static bool isInstagramAppInstalled();
};
