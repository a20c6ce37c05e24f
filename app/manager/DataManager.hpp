#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/abstract/FamilySession.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/store/CredentialStore.hpp"
#include "runtime/store/LocalStore.hpp"

// The family model: the family being built or edited, the saved sessions and the user's
// credentials. The user name and the sessions live in the local store "Quillaby", the password in
// the protected credential storage only.
//
// Fingers are numbered 1 to 5; the per-finger lists are indexed by position (number - 1).
class DataManager {
 public:
  static constexpr unsigned MAX_SESSIONS = 4;

  // Opens the store "Quillaby" and the platform's credential storage.
  DataManager();
  // A session's time is TimeUtil::now() when it is saved.
  DataManager(std::shared_ptr<rt::LocalStore> store, std::shared_ptr<rt::CredentialStore> credentials);
  // Writes the sessions as they are in memory (video times, hand and background changes) and
  // closes the store.
  ~DataManager();
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;
  void close();
  // Writes what changed since the last write (video times, hand and background of the open family).
  void flush();

  // The finger being edited.
  void setFingerNum(int fingerNum);
  int curFingerNum() const { return _curFingerNum; }
  void setFingerImage(rt::ImagePtr image);
  rt::ImagePtr curFingerImage() const { return _curFingerImage; }
  void setFamilyMember(int type);
  int curFamilyMember() const;
  void setFamilyMemberVoice(ByteBufferPtr voice);

  // By finger: getFingerImage takes a position, the other two a finger number.
  rt::ImagePtr getFingerImage(int position) const;
  int getFamilyMember(int fingerNum) const;
  ByteBufferPtr getFamilyMemberVoice(int fingerNum) const;

  void setHand(int hand);
  int curHandNum() const { return _curHandNum; }
  void setBackground(int background);
  int curBackgroundNum() const { return _curBackgroundNum; }
  void setSavedVideoURL(const std::string& url) { _curSavedVideoURL = url; }
  const std::string& curSavedVideoURL() const { return _curSavedVideoURL; }
  bool isFingersSet() const;
  bool isBackgroundSet() const { return _curBackgroundNum != 0; }
  bool isEmptyHand() const;

  void resetFamily();
  // False when the family was not stored (a finger without a photo, or the store failed).
  bool saveFamily();
  void loadFamily();
  void openSession(int sessionNum);
  void removeSession(int position);
  std::shared_ptr<FamilySession> getCurSession() const;
  const std::vector<std::shared_ptr<FamilySession>>& sessions() const { return _sessions; }
  int curSessionIndex() const { return _curSessionIndex; }

  void saveUser(const std::string& userName, const std::string& userPassword);
  const std::string& userName() const { return _userName; }
  const std::string& userPassword() const { return _userPassword; }

 private:
  static constexpr std::size_t FINGERS = FamilySession::FINGERS;

  void setImage(std::size_t position, rt::ImagePtr image);
  void takeRecord(const FamilySession& record);
  void putSessions();
  bool writeSessions();
  // The store's flush; after a fresh start of its file the records are written to it again.
  bool flushStore();

  std::shared_ptr<rt::LocalStore> _store;
  std::string _userName;
  std::string _userPassword;
  int _curFingerNum = 1;
  rt::ImagePtr _curFingerImage;
  int _curHandNum = 0;
  int _curBackgroundNum = 0;
  std::string _curSavedVideoURL;
  int _curSessionIndex = 0;
  std::array<int, FINGERS> _familyMemberTypes{1, 2, 3, 4, 5};
  std::array<rt::ImagePtr, FINGERS> _familyMemberImages;
  // Each photo as a record stores it, made by the first save after the photo was set (or read
  // from the record it came from), and the photo's version then.
  std::array<ImageEntry, FINGERS> _familyMemberEntries;
  std::array<std::uint64_t, FINGERS> _entryVersions{};
  std::array<ByteBufferPtr, FINGERS> _familyMemberVoices;
  std::vector<std::shared_ptr<FamilySession>> _sessions;

  // The store's list as last written: each record and its fields then, so that a write touches
  // only records that are new or changed.
  struct Stored {
    std::shared_ptr<FamilySession> record;
    FamilySession fields;
  };
  std::vector<Stored> _stored;

  std::shared_ptr<rt::CredentialStore> _credentials;
  // The list in memory stands for the stored one only after a load or a change; before that a
  // close must not overwrite the store with an empty list.
  bool _sessionsKnown = false;
  // The stored list holds records that could not be read and the file could not be set aside:
  // it is left as it is.
  bool _sessionsKeptOnFile = false;
};
