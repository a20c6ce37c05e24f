#pragma once
#include <string>

#include "abstract/Screen.hpp"

// A popup with one message and one OK button that closes it. Popups on a shared layout pick their
// message by the frame they stop on.
class MessagePopup : public Screen {
 public:
  // frame 0: the layout has one picture.
  MessagePopup(const std::string& layout, int frame = 0);
  void init() override;

 private:
  int _frame;
};

#define QUILLABY_MESSAGE_POPUP(ClassName, layout, frame)      \
  class ClassName : public MessagePopup {                     \
   public:                                                    \
    ClassName() : MessagePopup(layout, frame) {}              \
  };

QUILLABY_MESSAGE_POPUP(ConnectionPopup, "popup_connection", 0)
QUILLABY_MESSAGE_POPUP(ServerErrorPopup, "popup_server_error", 0)
QUILLABY_MESSAGE_POPUP(UserNotExistsPopup, "popup_user_not_exists", 0)
QUILLABY_MESSAGE_POPUP(UserExistsPopup, "popup_user_exists", 0)
QUILLABY_MESSAGE_POPUP(EmptyFieldsPopup, "popup_empty_fields", 0)
QUILLABY_MESSAGE_POPUP(InvalidEmailPopup, "popup_invalid_email", 0)
QUILLABY_MESSAGE_POPUP(NoVideosPopup, "popup_no_videos", 0)
QUILLABY_MESSAGE_POPUP(VideoSavedPopup, "popup_video_saved", 0)
QUILLABY_MESSAGE_POPUP(GalleryErrorPopup, "popup_gallery_error", 0)
QUILLABY_MESSAGE_POPUP(CameraPermissionPopup, "popup_permissions", 1)
QUILLABY_MESSAGE_POPUP(GalleryPermissionPopup, "popup_permissions", 2)
QUILLABY_MESSAGE_POPUP(MicPermissionPopup, "popup_permissions", 3)
QUILLABY_MESSAGE_POPUP(FamilyNotSavedPopup, "popup_family_not_saved", 0)
QUILLABY_MESSAGE_POPUP(FacebookInstalledPopup, "popup_installed_app", 1)
QUILLABY_MESSAGE_POPUP(InstagramInstalledPopup, "popup_installed_app", 2)

#undef QUILLABY_MESSAGE_POPUP
