#include "app/manager/SessionRepository.hpp"

#include <algorithm>

#include "app/base/TimeUtil.hpp"
#include "runtime/core/Log.hpp"

namespace {

const char* const kStoreName = "Quillaby";
const char* const kSessionsKey = "sessions";
// A new family that is no record yet; older versions of the app leave it alone.
const char* const kUnsavedKey = "unsavedFamily";

}  // namespace

SessionRepository::SessionRepository() : SessionRepository(rt::LocalStore::open(kStoreName)) {}

SessionRepository::SessionRepository(std::shared_ptr<rt::LocalStore> store) : _store(std::move(store)) {}

SessionRepository::~SessionRepository() { close(); }

void SessionRepository::close() {
  if (!_store) return;
  if (_sessionsKnown && !_sessionsKeptOnFile) {
    putSessions();
    flushStore();
  }
  _store->close();
}

void SessionRepository::flush() {
  if (_store && _sessionsKnown) writeSessions();
}

std::shared_ptr<FamilySession> SessionRepository::getCurSession() const {
  if (_curSessionIndex < 0 || _curSessionIndex >= static_cast<int>(_sessions.size())) return nullptr;
  return _sessions[_curSessionIndex];
}

void SessionRepository::putSessions() {
  _sessionsKnown = true;
  const auto* list = _store->get(kSessionsKey);
  if (!list || !list->is_array() || list->size() != _stored.size()) {
    nlohmann::json all = nlohmann::json::array();
    _stored.clear();
    for (const auto& s : _sessions) {
      all.push_back(s->toJson());
      _stored.push_back({s, *s});
    }
    _store->set(kSessionsKey, std::move(all));
    return;
  }
  // Records no longer in the list leave it; then, in order, new records go in and changed ones
  // are rewritten. Whatever is left past the end goes.
  for (std::size_t i = _stored.size(); i-- > 0;) {
    if (std::find(_sessions.begin(), _sessions.end(), _stored[i].record) != _sessions.end()) continue;
    _store->eraseElement(kSessionsKey, i);
    _stored.erase(_stored.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (std::size_t i = 0; i < _sessions.size(); ++i) {
    const auto& s = _sessions[i];
    if (i < _stored.size() && _stored[i].record == s) {
      if (_stored[i].fields.storedAlike(*s)) continue;
      _store->setElement(kSessionsKey, i, s->toJson());
      _stored[i].fields = *s;
    } else {
      _store->insertElement(kSessionsKey, i, s->toJson());
      _stored.insert(_stored.begin() + static_cast<std::ptrdiff_t>(i), {s, *s});
    }
  }
  while (_stored.size() > _sessions.size()) {
    _store->eraseElement(kSessionsKey, _stored.size() - 1);
    _stored.pop_back();
  }
}

bool SessionRepository::flushStore() {
  const auto generation = _store->generation();
  bool ok = _store->flush();
  if (_store->generation() == generation) return ok;
  // The write found the file damaged and the store went on in a fresh one, without the records it
  // had handed over: they go in again.
  if (_sessionsKnown) putSessions();
  return _store->flush();
}

bool SessionRepository::writeSessions() {
  if (_sessionsKeptOnFile) {
    rt::log("Sessions not written: the stored ones could not be set aside");
    return false;
  }
  putSessions();
  return flushStore();
}

std::shared_ptr<FamilySession> SessionRepository::recordOf(const Family& family, double time,
                                                           FamilySession::Photos photos) {
  std::array<ImageEntry, FINGERS> images;
  std::array<ByteBufferPtr, FINGERS> voices;
  std::array<int, FINGERS> types{};
  for (std::size_t i = 0; i < FINGERS; ++i) {
    const Finger& finger = family.finger(static_cast<int>(i) + 1);
    voices[i] = finger.voice;
    types[i] = finger.member;
    if (!finger.photo) {
      // A new family's copy may lack photos; a record must read back whole, so there a finger
      // without a photo stops the save.
      if (photos == FamilySession::Photos::AnyNumber) continue;
      rt::log("Session not saved: finger", i + 1, "has no photo");
      return nullptr;
    }
    Converted& converted = _converted[i];
    if (converted.photo.lock() != finger.photo || finger.photo->version() != converted.version ||
        !converted.entry.byteArray) {
      converted = Converted{finger.photo, finger.photo->version(), ImageEntry::fromImage(*finger.photo)};
    }
    images[i] = converted.entry;
  }
  auto record = std::make_shared<FamilySession>(time, std::move(images), std::move(voices), types, family.hand,
                                                family.background);
  record->voiceTuned = family.voiceTuned;
  return record;
}

bool SessionRepository::saveFamily(const Family& family) {
  rt::log("Saving session...");
  auto record = recordOf(family, TimeUtil::now(), FamilySession::Photos::Five);
  if (!record) return false;
  // A new family's kept copy goes in the same write that makes it a record.
  if (!getCurSession() && !_sessionsKeptOnFile) forgetUnsaved();
  if (_curSessionIndex >= 0 && _curSessionIndex < static_cast<int>(_sessions.size())) {
    _sessions[_curSessionIndex] = record;
  } else {
    _sessions.push_back(record);
    _curSessionIndex = static_cast<int>(_sessions.size()) - 1;
  }
  if (_sessions.size() > MAX_SESSIONS) {
    _sessions.erase(_sessions.begin());
    --_curSessionIndex;
  }
  if (!writeSessions()) {
    rt::log("Session not saved to the store");
    return false;
  }
  rt::log("Session saved");
  return true;
}

bool SessionRepository::keepEdits(const Family& family) {
  auto current = getCurSession();
  if (!current) return keepUnsaved(family);
  if (!family.isFingersSet()) return false;
  auto record = recordOf(family, current->time, FamilySession::Photos::Five);
  if (!record) return false;
  record->videoTime = current->videoTime;
  record->lastVideo = current->lastVideo;
  if (record->storedAlike(*current)) return true;
  _sessions[_curSessionIndex] = record;
  if (!writeSessions()) {
    rt::log("Edit not kept in the store");
    return false;
  }
  return true;
}

void SessionRepository::setLastVideoOfCurrent() {
  const auto current = getCurSession();
  for (const auto& record : _sessions) record->lastVideo = record == current;
}

bool SessionRepository::keepUnsaved(const Family& family) {
  if (_unsavedKeptOnFile) {
    rt::log("Edit not kept: the stored unsaved family could not be set aside");
    return false;
  }
  auto copy = recordOf(family, _unsaved ? _unsaved->time : 0, FamilySession::Photos::AnyNumber);
  if (_unsaved && copy->storedAlike(*_unsaved)) return true;
  copy->time = TimeUtil::now();
  _store->set(kUnsavedKey, copy->toJson());
  _unsaved = std::move(copy);
  if (!flushStore()) {
    rt::log("Edit not kept in the store");
    return false;
  }
  return true;
}

bool SessionRepository::forgetUnsaved() {
  _unsaved.reset();
  if (_unsavedKeptOnFile || !_store->has(kUnsavedKey)) return false;
  _store->remove(kUnsavedKey);
  return true;
}

void SessionRepository::dropUnsaved() {
  if (forgetUnsaved()) flushStore();
}

std::optional<Family> SessionRepository::loadUnsaved() {
  const auto* stored = _store->get(kUnsavedKey);
  if (!stored || _unsavedKeptOnFile) return std::nullopt;
  std::string why;
  auto copy = FamilySession::fromJson(*stored, &why, FamilySession::Photos::AnyNumber);
  if (!copy) {
    rt::log("Skipped the unsaved family (" + why + ")");
    setUnsavedAside(*stored);
    return std::nullopt;
  }
  _unsaved = copy;
  startNew();
  Family family = familyOf(*copy);
  rt::log("Loaded the family not saved yet");
  return family;
}

void SessionRepository::setUnsavedAside(nlohmann::json unread) {
  // The file goes aside as it is, holding the copy; a fresh one gets everything else.
  _store->remove(kUnsavedKey);
  if (_store->setAside("an unsaved family that cannot be read")) {
    // The stored list went aside with the file, its unread records too: the fresh file takes the
    // records in memory.
    _sessionsKeptOnFile = false;
    if (_sessionsKnown) writeSessions();
    return;
  }
  // Where the file cannot go aside the copy stays on it, untouched by later edits.
  if (_store->isPersistent()) {
    _store->set(kUnsavedKey, std::move(unread));
    _unsavedKeptOnFile = true;
  }
}

Family SessionRepository::familyOf(const FamilySession& record) {
  Family family;
  for (std::size_t i = 0; i < FINGERS; ++i) {
    Finger& finger = family.finger(static_cast<int>(i) + 1);
    finger.photo = record.images[i].toImage();
    finger.member = record.types[i];
    finger.voice = record.voices[i];
    _converted[i] = Converted{finger.photo, finger.photo ? finger.photo->version() : 0, record.images[i]};
  }
  family.hand = record.hand;
  family.background = record.background;
  family.voiceTuned = record.voiceTuned;
  return family;
}

std::optional<Family> SessionRepository::loadFamily() {
  rt::log("Loading previous sessions...");
  const auto* list = _store->get(kSessionsKey);
  if (_sessionsKnown) {
    // Read or written before: the list in memory is the stored one, and the store no longer
    // holds the records' bytes in memory.
  } else if (list) {
    _sessionsKnown = true;
    _sessions.clear();
    _stored.clear();
    // Why the stored list is more than what could be read; empty when it was read whole.
    std::string unread;
    if (!list->is_array()) {
      rt::log("Skipped the saved sessions: not a list");
      unread = "saved sessions that are not a list";
    } else {
      // The records own their bytes; the store keeps them on file only.
      nlohmann::json records = _store->takeElements(kSessionsKey).value_or(nlohmann::json::array());
      for (std::size_t i = 0; i < records.size(); ++i) {
        std::string why;
        if (auto s = FamilySession::fromJson(std::move(records[i]), &why)) {
          _sessions.push_back(std::move(s));
        } else {
          rt::log("Skipped saved session", i + 1, "(" + why + ")");
          unread = "saved sessions that cannot be read";
        }
      }
      if (_sessions.size() > MAX_SESSIONS) {
        std::size_t extra = _sessions.size() - MAX_SESSIONS;
        // The list is in save order, so the oldest go, as a save past the limit would drop them.
        rt::log("Skipped the", extra, "oldest saved sessions: more than", MAX_SESSIONS);
        _sessions.erase(_sessions.begin(), _sessions.begin() + static_cast<std::ptrdiff_t>(extra));
        unread = "more saved sessions than are kept";
      }
      if (unread.empty()) {
        for (const auto& s : _sessions) _stored.push_back({s, *s});
      }
    }
    // What was not read is kept: the file goes aside as it is, and a fresh one gets what was read.
    // Where it cannot go aside it stays as it is, and the sessions live in memory only.
    if (!unread.empty()) {
      if (_store->setAside(unread)) {
        writeSessions();
      } else if (_store->isPersistent()) {
        _sessionsKeptOnFile = true;
      }
    }
  }
  _curSessionIndex = 0;
  if (!_sessionsKnown || _sessions.empty()) return std::nullopt;
  Family latest = familyOf(*_sessions.back());
  rt::log("Loaded");
  return latest;
}

std::optional<Family> SessionRepository::openSession(int sessionNum) {
  if (sessionNum < 1 || sessionNum > static_cast<int>(_sessions.size())) return std::nullopt;
  _curSessionIndex = sessionNum - 1;
  const FamilySession& record = *_sessions[_curSessionIndex];
  const std::string when = TimeUtil::dateText(record.time) + " - " + TimeUtil::clockText(record.time);
  rt::log("Opening session", sessionNum, "(" + when + ")...");
  Family family = familyOf(record);
  rt::log("Opened");
  return family;
}

void SessionRepository::removeSession(int position) {
  if (position < 0 || position >= static_cast<int>(_sessions.size())) return;
  rt::log("Removing session...");
  _sessions.erase(_sessions.begin() + position);
  if (!writeSessions()) {
    rt::log("Session not removed from the store");
    return;
  }
  rt::log("Session removed");
}

bool SessionRepository::tellFamiliesNotKept() {
  if (_familiesTold || _store->keeping() == rt::LocalStore::Keeping::Writable) return false;
  _familiesTold = true;
  rt::log("Families are not kept:", _store->problem());
  return true;
}
