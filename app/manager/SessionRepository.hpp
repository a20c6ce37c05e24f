#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/abstract/Family.hpp"
#include "app/abstract/FamilySession.hpp"
#include "runtime/store/LocalStore.hpp"

// The saved families: up to four records in the local store "Quillaby" under "sessions", the
// current one among them, and each write kept to what changed since the last. A damaged file is
// set aside whole; what could be read goes on in a fresh one.
class SessionRepository {
 public:
  static constexpr unsigned MAX_SESSIONS = 4;

  // Opens the store "Quillaby".
  SessionRepository();
  // A session's time is TimeUtil::now() when it is saved.
  explicit SessionRepository(std::shared_ptr<rt::LocalStore> store);
  // Writes the records as they are in memory (video times, hand and background changes) and
  // closes the store.
  ~SessionRepository();
  SessionRepository(const SessionRepository&) = delete;
  SessionRepository& operator=(const SessionRepository&) = delete;
  void close();
  // Writes what changed since the last write.
  void flush();

  // Reads the stored records (once: later calls keep the list in memory) and makes the first
  // current; the latest record's family, or none without records.
  std::optional<Family> loadFamily();
  // Record n (1 to the number of records) made current, and its family; none when out of range.
  std::optional<Family> openSession(int sessionNum);
  // The slot after the last record becomes current: a new family, not saved yet.
  void startNew() { _curSessionIndex = static_cast<int>(_sessions.size()); }
  // The new family kept in the store (at start, the one the app last ended on), made current;
  // none when there is none or it could not be read (then it goes aside with the file holding it).
  std::optional<Family> loadUnsaved();
  // The kept copy of a new family goes: the parent starts afresh.
  void dropUnsaved();
  // Writes the family as the current record (false when a finger has no photo or the store failed).
  bool saveFamily(const Family& family);
  // The family being edited, written over its record as each edit is finished, so that closing
  // the app or a crash loses nothing finished: the record keeps its time and its video's (the
  // session rules run from them). A new family, no record yet, is kept beside the records until its
  // first save. False when the store failed.
  bool keepEdits(const Family& family);
  void removeSession(int position);
  // The video just saved into the app's storage is the current record's, and no longer another's
  // (no record's, for a family never saved). Written with the next flush.
  void setLastVideoOfCurrent();

  std::shared_ptr<FamilySession> getCurSession() const;
  const std::vector<std::shared_ptr<FamilySession>>& sessions() const { return _sessions; }
  int curSessionIndex() const { return _curSessionIndex; }

  // True once, the first time it is asked, when the store cannot keep the families (what is on
  // file is still read).
  bool tellFamiliesNotKept();

  // The store the records share with the user name.
  rt::LocalStore& store() const { return *_store; }
  // The store's flush; after a fresh start of its file the records are written to it again.
  bool flushStore();

 private:
  static constexpr std::size_t FINGERS = FamilySession::FINGERS;

  Family familyOf(const FamilySession& record);
  // The family as a record of that time; null when a finger has no photo and five are asked for.
  std::shared_ptr<FamilySession> recordOf(const Family& family, double time, FamilySession::Photos photos);
  bool keepUnsaved(const Family& family);
  // The new family's copy leaves the store in the next write; false when there was none to go.
  bool forgetUnsaved();
  void setUnsavedAside(nlohmann::json unread);
  void putSessions();
  bool writeSessions();

  std::shared_ptr<rt::LocalStore> _store;
  std::vector<std::shared_ptr<FamilySession>> _sessions;
  int _curSessionIndex = 0;

  // Each finger's photo as a record stores it, made by the first save after the photo was set (or
  // read from the record it came from), and the photo's version then: a photo is converted once,
  // again only when it was drawn into since.
  struct Converted {
    std::weak_ptr<rt::Image> photo;
    std::uint64_t version = 0;
    ImageEntry entry;
  };
  std::array<Converted, FINGERS> _converted;

  // The store's list as last written: each record and its fields then, so that a write touches
  // only records that are new or changed.
  struct Stored {
    std::shared_ptr<FamilySession> record;
    FamilySession fields;
  };
  std::vector<Stored> _stored;

  // The list in memory stands for the stored one only after a load or a change; before that a
  // close must not overwrite the store with an empty list.
  bool _sessionsKnown = false;
  // The stored list holds records that could not be read and the file could not be set aside:
  // it is left as it is.
  bool _sessionsKeptOnFile = false;
  bool _familiesTold = false;

  // The new family's copy as last put in the store; null when none is.
  std::shared_ptr<FamilySession> _unsaved;
  // The stored copy could not be read and the file could not be set aside: it is left as it is.
  bool _unsavedKeptOnFile = false;
};
