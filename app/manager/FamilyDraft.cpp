#include "app/manager/FamilyDraft.hpp"

#include "app/manager/SessionRepository.hpp"

void FamilyDraft::setFingerNum(int fingerNum) {
  if (Family::isFingerNum(fingerNum)) _curFingerNum = fingerNum;
}

void FamilyDraft::setFingerImage(rt::ImagePtr image) {
  editedFinger().photo = std::move(image);
  _sessions.keepEdits(_family);
}

void FamilyDraft::setFamilyMember(int type) {
  // 0 reads as 1; codes past the seventeen would make the record unreadable.
  if (type < 0 || type > 17) return;
  editedFinger().member = type == 0 ? 1 : type;
  _sessions.keepEdits(_family);
}

void FamilyDraft::setFamilyMemberVoice(ByteBufferPtr voice) {
  editedFinger().voice = std::move(voice);
  _sessions.keepEdits(_family);
}

void FamilyDraft::setHand(int hand) {
  if (hand < 0 || hand > 3) return;
  _family.hand = hand;
  if (auto cur = _sessions.getCurSession()) cur->hand = hand;
  else _sessions.keepEdits(_family);
}

void FamilyDraft::setBackground(int background) {
  if (background < 0) return;
  _family.background = background;
  if (auto cur = _sessions.getCurSession()) cur->background = background;
  else _sessions.keepEdits(_family);
}

void FamilyDraft::setVoiceTuned(bool tuned) {
  _family.voiceTuned = tuned;
  if (auto cur = _sessions.getCurSession()) cur->voiceTuned = tuned;
  else _sessions.keepEdits(_family);
}

void FamilyDraft::resetFamily() {
  _family = Family{};
  _curFingerNum = 1;
  _curSavedVideoURL.clear();
  _unsavedWaiting = false;
  _sessions.startNew();
  _sessions.dropUnsaved();
}

bool FamilyDraft::resumeUnsaved() {
  if (!_unsavedWaiting) return false;
  _unsavedWaiting = false;
  // As it was last kept, with any edit made to it since the start.
  auto unsaved = _sessions.loadUnsaved();
  if (!unsaved) return false;
  _family = std::move(*unsaved);
  _curFingerNum = 1;
  _curSavedVideoURL.clear();
  return true;
}

bool FamilyDraft::saveFamily() { return _sessions.saveFamily(_family); }

void FamilyDraft::loadFamily() {
  if (auto latest = _sessions.loadFamily()) _family = std::move(*latest);
  // The new family the app ended on is the one being edited, until the parent starts another.
  if (auto unsaved = _sessions.loadUnsaved()) {
    _family = std::move(*unsaved);
    _unsavedWaiting = true;
  }
  _curFingerNum = 1;
}

void FamilyDraft::openSession(int sessionNum) {
  // The cursor stays where it is: every way into the family's screens sets it first.
  if (auto opened = _sessions.openSession(sessionNum)) _family = std::move(*opened);
}
