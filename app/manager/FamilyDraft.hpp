#pragma once
#include <string>

#include "app/abstract/Family.hpp"

class SessionRepository;

// The family being built or edited, and the finger being edited (the cursor, 1 to 5). It is
// saved as the repository's current record; the hand and the background also reach that record
// at once, in memory. A new family is kept in the store as it is edited, and comes back when the
// app starts again before it was saved.
class FamilyDraft {
 public:
  explicit FamilyDraft(SessionRepository& sessions) : _sessions(sessions) {}

  // The family as it stands: handed on as a value to what shows or sings it.
  const Family& family() const { return _family; }

  void setFingerNum(int fingerNum);
  int curFingerNum() const { return _curFingerNum; }
  const Finger& curFinger() const { return _family.finger(_curFingerNum); }
  // The framed photo, the member and the voice of the finger being edited: each a finished edit,
  // kept at once in the record of a saved family.
  void setFingerImage(rt::ImagePtr image);
  void setFamilyMember(int type);
  int curFamilyMember() const { return curFinger().member; }
  void setFamilyMemberVoice(ByteBufferPtr voice);

  void setHand(int hand);
  int curHandNum() const { return _family.hand; }
  void setBackground(int background);
  int curBackgroundNum() const { return _family.background; }
  // Whether the answers are sung in tune and on the beat; like the hand, it also reaches the
  // current record at once.
  void setVoiceTuned(bool tuned);
  bool isVoiceTuned() const { return _family.voiceTuned; }
  bool isFingersSet() const { return _family.isFingersSet(); }
  bool isBackgroundSet() const { return _family.isBackgroundSet(); }
  bool isEmptyHand() const { return _family.isEmptyHand(); }

  void setSavedVideoURL(const std::string& url) { _curSavedVideoURL = url; }
  const std::string& curSavedVideoURL() const { return _curSavedVideoURL; }

  // A new family, not saved yet; one kept from an earlier run is dropped.
  void resetFamily();
  // The new family the app last ended on before it was saved, once: it becomes the family being
  // edited. False when there is none, or it was taken up or dropped already.
  bool resumeUnsaved();
  // False when the family was not stored (a finger without a photo, or the store failed).
  bool saveFamily();
  // The latest saved family, as the app starts, the first record current; or, when the app ended
  // on a new family before its save, that family, as a new one.
  void loadFamily();
  // Session n (1 to the number of records) to edit; a number out of range changes nothing.
  void openSession(int sessionNum);

 private:
  Finger& editedFinger() { return _family.finger(_curFingerNum); }

  SessionRepository& _sessions;
  Family _family;
  int _curFingerNum = 1;
  std::string _curSavedVideoURL;
  // The store holds a new family the app came back with, not yet taken up by the parent.
  bool _unsavedWaiting = false;
};
