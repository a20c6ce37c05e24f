#pragma once
#include <string>

#include "app/abstract/Family.hpp"

class SessionRepository;

// The family being built or edited, and the finger being edited (the cursor, 1 to 5). It is
// saved as the repository's current record; the hand and the background also reach that record
// at once, in memory.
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

  // A new family, not saved yet.
  void resetFamily();
  // False when the family was not stored (a finger without a photo, or the store failed).
  bool saveFamily();
  // The latest saved family, as the app starts; the first record is current.
  void loadFamily();
  // Session n (1 to the number of records) to edit; a number out of range changes nothing.
  void openSession(int sessionNum);

 private:
  Finger& editedFinger() { return _family.finger(_curFingerNum); }

  SessionRepository& _sessions;
  Family _family;
  int _curFingerNum = 1;
  std::string _curSavedVideoURL;
};
