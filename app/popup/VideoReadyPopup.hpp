#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "app/abstract/Screen.hpp"
#include "app/popup/TvPlayer.hpp"
#include "runtime/core/Loop.hpp"
#include "app/utils/SocialMediaHelper.hpp"

// Shown over the video menu once the video is written: plays it on its television, marks the family's
// first video (its day in the saved list starts now) and offers the video for the gallery and, on iOS,
// the other apps.
class VideoReadyPopup : public Screen {
 public:
  // How long a share may keep the loading popup up when the user does not come back.
  static constexpr double SHARE_WAIT_TIME = 7500;
  // How far the save-and-share button moves up to make room for the warning.
  static constexpr double WARNING_OFFSET = 40;

  VideoReadyPopup();
  void init() override;
  void dispose() override;

 private:
  void onSaveAndShare();
  void onGallery(const rt::NodePtr& button);
  void onGallerySaved();
  void onGalleryFailed(const rt::NodePtr& button);
  void share(const rt::NodePtr& button, bool (*isAppInstalled)(), ScreenClassRef installedPopup,
             void (SocialMediaHelper::*post)(const std::string&));
  void closeLoadingPopup();
  void hideLoadingPopupIfCurrent();
  void showMessage(ScreenClassRef popup);
  void onAddedToStage();
  // A callback that reaches this popup only while it is open.
  std::function<void()> whileOpen(std::function<void(VideoReadyPopup&)> fn);

  std::unique_ptr<SocialMediaHelper> _socialHelper;
  std::unique_ptr<TvPlayer> _tv;
  rt::NodePtr _btnSaveAndShare, _btnOK, _btnGalleryAndroid, _btnGalleryIOS, _btnFacebookIOS, _btnInstagramIOS;
  rt::NodePtr _mcWarning;
  std::vector<rt::Timer> _timers;
  bool _isOpen = false;
};
