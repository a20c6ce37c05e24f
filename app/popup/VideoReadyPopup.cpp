/*
 * Offers a finished video for saving or sharing, in two steps: one button first, then the buttons
 * of the platform in use. A save or share raises the loading popup, disables its button and hands
 * the work to a helper. Saving ends in a callback; a share's wait ends when the app becomes active
 * again or a timer runs out. Those late answers pass through whileOpen or the listeners, so they
 * do not touch a popup that has been disposed of. Loading popups are closed only when on top,
 * since a message may have come over them.
 */
#include "app/popup/VideoReadyPopup.hpp"

#include "app/Application.hpp"
#include "app/abstract/INetworkStatusHelper.hpp"
#include "app/data/PopupName.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/StageManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/layout/Layout.hpp"
#include "app/utils/InstalledAppCheckHelper.hpp"
#include "app/utils/PlatformCheckHelper.hpp"
#include "app/base/TimeUtil.hpp"
#include "app/song/VideoConvertionHelper.hpp"

namespace {
// A disabled button stays visible at half strength, so the user sees that the choice exists but is
// not open now.
void setEnabled(rt::Node& button, bool enabled) {
  button.setMouseEnabled(enabled);
  button.setAlpha(enabled ? 1 : 0.5);
}
}  // namespace

VideoReadyPopup::VideoReadyPopup() : Screen(rt::Layout::load("popup_video_ready")->instantiate()) {}

void VideoReadyPopup::init() {
  Screen::init();
  _isOpen = true;
  _socialHelper = std::make_unique<SocialMediaHelper>(app().platform());
  _btnSaveAndShare = part("btnSaveAndShare");
  _btnOK = part("btnOK");
  _btnGalleryAndroid = part("btnGalleryAndroid");
  _btnGalleryIOS = part("btnGalleryIOS");
  _btnFacebookIOS = part("btnFacebookIOS");
  _btnInstagramIOS = part("btnInstagramIOS");
  _mcWarning = part("mcWarning");
  for (auto* button : {&_btnGalleryAndroid, &_btnGalleryIOS, &_btnFacebookIOS, &_btnInstagramIOS})
    (*button)->setVisible(false);
  _mcWarning->setMouseEnabled(false);
  _mcWarning->setVisible(false);
  _tv = std::make_unique<TvPlayer>(part<rt::Container>("mcScreen"), part("mcPlaySign"), part<rt::Container>("mcProgress"));

  // The family's first video starts its day in the saved list; a family never saved has no record.
  if (auto session = app().repository().getCurSession(); session && !session->isVideoTimeSet()) {
    session->videoTime = TimeUtil::now();
    _btnSaveAndShare->setY(_btnSaveAndShare->y() - WARNING_OFFSET);
    _mcWarning->setVisible(true);
  }

  auto click = [this](const rt::NodePtr& button, std::function<void()> fn) {
    _listeners.add(*button, "click", [fn = std::move(fn)](rt::Event&) { fn(); });
  };
  // Only the current platform's buttons get listeners; the others stay hidden as set above.
  if (app().platform().isIOS()) {
    click(_btnGalleryIOS, [this] { onGallery(_btnGalleryIOS); });
    click(_btnFacebookIOS, [this] {
      share(_btnFacebookIOS, &InstalledAppCheckHelper::isFacebookAppInstalled, PopupName::FB_INSTALLED_POPUP,
            &SocialMediaHelper::shareFacebook);
    });
    click(_btnInstagramIOS, [this] {
      share(_btnInstagramIOS, &InstalledAppCheckHelper::isInstagramAppInstalled,
            PopupName::INSTAGRAM_INSTALLED_POPUP, &SocialMediaHelper::shareInstagram);
    });
  } else {
    click(_btnGalleryAndroid, [this] { onGallery(_btnGalleryAndroid); });
  }
  click(_btnSaveAndShare, [this] { onSaveAndShare(); });
  click(_btnOK, [] { Application::instance().screen().hidePopup(); });
  _listeners.add(*_content, "addedToStage", [this](rt::Event& e) {
    if (e.target == _content.get()) onAddedToStage();
  });
}

// Going to the background needs nothing; coming back may end a share's wait.
void VideoReadyPopup::onAddedToStage() {
  _listeners.add(app().stageManager(), "activate", [this](rt::Event&) { closeLoadingPopup(); });
  // Opened once shown, at the size the television is shown at.
  if (const std::string& video = app().draft().curSavedVideoURL(); !video.empty()) _tv->load(rt::files::resolve(video));
}

// Wraps a callback that may come late, from a timer or a helper. The weak pointer covers a popup
// already destroyed, and _isOpen one that is disposed of but still held somewhere. While fn runs,
// self keeps the popup alive, so fn may close it.
std::function<void()> VideoReadyPopup::whileOpen(std::function<void(VideoReadyPopup&)> fn) {
  std::weak_ptr<Screen> weak = weak_from_this();
  return [weak, fn = std::move(fn)] {
    auto self = std::static_pointer_cast<VideoReadyPopup>(weak.lock());
    if (self && self->_isOpen) fn(*self);
  };
}

void VideoReadyPopup::onSaveAndShare() {
  _tv->stop();
  _mcWarning->setVisible(false);
  // Hiding this button also marks the second step: closeLoadingPopup does nothing while it is
  // visible.
  _btnSaveAndShare->setVisible(false);
  if (app().platform().isIOS()) {
    for (auto& button : {_btnGalleryIOS, _btnFacebookIOS, _btnInstagramIOS}) button->setVisible(true);
  } else {
    _btnGalleryAndroid->setVisible(true);
  }
}

void VideoReadyPopup::onGallery(const rt::NodePtr& button) {
  _tv->stop();
  // The loading popup goes up before the save starts, so an answer that comes at once finds it
  // there to close.
  app().screen().showPopup(PopupName::LOADING_POPUP);
  setEnabled(*button, false);
  app().videoHelper().saveVideoToGallery(whileOpen([](VideoReadyPopup& p) { p.onGallerySaved(); }),
                                         whileOpen([button](VideoReadyPopup& p) { p.onGalleryFailed(button); }));
}

// The gallery button stays disabled after a success, so the same video is not saved twice from one
// opening; onGalleryFailed enables it again.
void VideoReadyPopup::onGallerySaved() {
  rt::log("onVideoSavedToGallery");
  hideLoadingPopupIfCurrent();
  showMessage(PopupName::VIDEO_SAVED_POPUP);
}

// Nothing reached the gallery: the user hears so and may try again.
void VideoReadyPopup::onGalleryFailed(const rt::NodePtr& button) {
  hideLoadingPopupIfCurrent();
  setEnabled(*button, true);
  showMessage(PopupName::GALLERY_ERROR_POPUP);
}

// The checks run before anything changes: without a connection, the app or a video, the button
// stays enabled and the television keeps playing. Once the post is handed over, the button stays
// disabled. The two function pointers let one path serve both apps.
void VideoReadyPopup::share(const rt::NodePtr& button, bool (*isAppInstalled)(), ScreenClassRef installedPopup,
                            void (SocialMediaHelper::*post)(const std::string&)) {
  if (!app().network().isConnected()) {
    app().screen().showPopup(PopupName::CONNECTION_POPUP);
    return;
  }
  if (!isAppInstalled()) {
    app().screen().showPopup(installedPopup);
    return;
  }
  std::string video = app().draft().curSavedVideoURL();
  if (video.empty()) return;
  _tv->stop();
  app().screen().showPopup(PopupName::LOADING_POPUP);
  // Timers that have run out are dropped here, so repeated shares do not pile them up; those still
  // running are kept.
  std::erase_if(_timers, [](const rt::Timer& t) { return !t.running(); });
  _timers.push_back(rt::Timer::once(SHARE_WAIT_TIME, whileOpen([](VideoReadyPopup& p) { p.closeLoadingPopup(); })));
  setEnabled(*button, false);
  ((*_socialHelper).*post)(video);
}

// The user is back from the other app, or has waited long enough for it.
void VideoReadyPopup::closeLoadingPopup() {
  // Becoming active during the first step is no end of a share, as none can have started yet.
  if (_btnSaveAndShare->visible()) return;
  hideLoadingPopupIfCurrent();
}

// Only a loading popup that is on top is closed: never this popup or a message over it.
void VideoReadyPopup::hideLoadingPopupIfCurrent() {
  const auto& cur = app().screen().curPopup();
  if (cur && cur->isInstanceOf(PopupName::LOADING_POPUP)) app().screen().hidePopup();
}

// A message already on top is not opened a second time over itself.
void VideoReadyPopup::showMessage(ScreenClassRef popup) {
  const auto& cur = app().screen().curPopup();
  if (!cur || !cur->isInstanceOf(popup)) app().screen().showPopup(popup);
}

void VideoReadyPopup::dispose() {
  Screen::dispose();
  // From here on whileOpen callbacks do nothing, which matters because _tv and _socialHelper are
  // released below.
  _isOpen = false;
  _timers.clear();
  _tv.reset();
  _socialHelper.reset();
}
