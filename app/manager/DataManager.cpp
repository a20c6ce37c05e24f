#include "app/manager/DataManager.hpp"

#include <algorithm>

#include "app/utils/TimeUtil.hpp"
#include "runtime/core/Log.hpp"

namespace {

const char* const kStoreName = "Quillaby";
const char* const kUserNameKey = "userName";
const char* const kSessionsKey = "sessions";
const char* const kPasswordId = "userPassword";

bool validPosition(int position) { return position >= 0 && position < static_cast<int>(FamilySession::FINGERS); }

}  // namespace

DataManager::DataManager() : DataManager(rt::LocalStore::open(kStoreName), rt::CredentialStore::open(kStoreName)) {}

DataManager::DataManager(std::shared_ptr<rt::LocalStore> store, std::shared_ptr<rt::CredentialStore> credentials)
    : _store(std::move(store)), _credentials(std::move(credentials)) {}

DataManager::~DataManager() { close(); }

void DataManager::close() {
  if (!_store) return;
  if (_sessionsKnown && !_sessionsKeptOnFile) {
    putSessions();
    flushStore();
  }
  _store->close();
}

void DataManager::flush() {
  if (_store && _sessionsKnown) writeSessions();
}

void DataManager::setFingerNum(int fingerNum) {
  if (validPosition(fingerNum - 1)) _curFingerNum = fingerNum;
}

void DataManager::setImage(std::size_t position, rt::ImagePtr image) {
  // The stored form is made by the save: a full-size photo on its way to the framing screen
  // never gets a second copy of its pixels.
  _familyMemberEntries[position] = ImageEntry{};
  _entryVersions[position] = 0;
  _familyMemberImages[position] = std::move(image);
}

void DataManager::setFingerImage(rt::ImagePtr image) {
  setImage(static_cast<std::size_t>(_curFingerNum - 1), image);
  _curFingerImage = std::move(image);
}

void DataManager::setFamilyMember(int type) {
  // 0 is kept as given (it reads as 1); codes past the seventeen would make the record unreadable.
  if (type >= 0 && type <= 17) _familyMemberTypes[_curFingerNum - 1] = type;
}

int DataManager::curFamilyMember() const { return _familyMemberTypes[_curFingerNum - 1]; }

void DataManager::setFamilyMemberVoice(ByteBufferPtr voice) { _familyMemberVoices[_curFingerNum - 1] = std::move(voice); }

rt::ImagePtr DataManager::getFingerImage(int position) const {
  return validPosition(position) ? _familyMemberImages[position] : nullptr;
}

int DataManager::getFamilyMember(int fingerNum) const {
  if (!validPosition(fingerNum - 1)) return 1;
  int type = _familyMemberTypes[fingerNum - 1];
  return type == 0 ? 1 : type;
}

ByteBufferPtr DataManager::getFamilyMemberVoice(int fingerNum) const {
  return validPosition(fingerNum - 1) ? _familyMemberVoices[fingerNum - 1] : nullptr;
}

void DataManager::setHand(int hand) {
  if (hand < 0 || hand > 3) return;
  _curHandNum = hand;
  if (auto cur = getCurSession()) cur->hand = hand;
}

void DataManager::setBackground(int background) {
  if (background < 0) return;
  _curBackgroundNum = background;
  if (auto cur = getCurSession()) cur->background = background;
}

bool DataManager::isFingersSet() const {
  for (const auto& image : _familyMemberImages) {
    if (!image) return false;
  }
  return true;
}

bool DataManager::isEmptyHand() const {
  for (const auto& image : _familyMemberImages) {
    if (image) return false;
  }
  return true;
}

void DataManager::resetFamily() {
  _curFingerNum = 1;
  _curFingerImage = nullptr;
  _curHandNum = 0;
  _curBackgroundNum = 0;
  _curSavedVideoURL.clear();
  _curSessionIndex = static_cast<int>(_sessions.size());
  _familyMemberTypes = {1, 2, 3, 4, 5};
  _familyMemberImages = {};
  _familyMemberEntries = {};
  _familyMemberVoices = {};
}

std::shared_ptr<FamilySession> DataManager::getCurSession() const {
  if (_curSessionIndex < 0 || _curSessionIndex >= static_cast<int>(_sessions.size())) return nullptr;
  return _sessions[_curSessionIndex];
}

void DataManager::putSessions() {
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

bool DataManager::flushStore() {
  const auto generation = _store->generation();
  bool ok = _store->flush();
  if (_store->generation() == generation) return ok;
  // The write found the file damaged and the store went on in a fresh one, without the records it
  // had handed over: they go in again.
  if (_sessionsKnown) putSessions();
  return _store->flush();
}

bool DataManager::writeSessions() {
  if (_sessionsKeptOnFile) {
    rt::log("Sessions not written: the stored ones could not be set aside");
    return false;
  }
  putSessions();
  return flushStore();
}

bool DataManager::saveFamily() {
  rt::log("Saving session...");
  std::array<ImageEntry, FINGERS> images;
  std::array<int, FINGERS> types{};
  for (std::size_t i = 0; i < FINGERS; ++i) {
    // A record must read back whole, so a finger without a photo stops the save.
    if (!_familyMemberImages[i]) {
      rt::log("Session not saved: finger", i + 1, "has no photo");
      return false;
    }
    // Converted once per photo; again only when it was drawn into since.
    const rt::Image& photo = *_familyMemberImages[i];
    if (!_familyMemberEntries[i].byteArray || photo.version() != _entryVersions[i]) {
      _familyMemberEntries[i] = ImageEntry::fromImage(photo);
      _entryVersions[i] = photo.version();
    }
    images[i] = _familyMemberEntries[i];
    types[i] = getFamilyMember(static_cast<int>(i) + 1);
  }
  auto record = std::make_shared<FamilySession>(TimeUtil::now(), std::move(images), _familyMemberVoices, types, _curHandNum,
                                                _curBackgroundNum);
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

void DataManager::takeRecord(const FamilySession& record) {
  for (std::size_t i = 0; i < FINGERS; ++i) {
    _familyMemberImages[i] = record.images[i].toImage();
    _familyMemberEntries[i] = record.images[i];
    _entryVersions[i] = _familyMemberImages[i] ? _familyMemberImages[i]->version() : 0;
  }
  _familyMemberVoices = record.voices;
  _familyMemberTypes = record.types;
  _curHandNum = record.hand;
  _curBackgroundNum = record.background;
}

void DataManager::loadFamily() {
  rt::log("Loading previous sessions...");
  if (const auto* name = _store->get(kUserNameKey)) {
    if (!name->is_string()) {
      rt::log("Skipped the saved user name: not a text");
    } else if (!name->get_ref<const std::string&>().empty()) {
      _userName = name->get<std::string>();
      _userPassword = _credentials->get(kPasswordId).value_or("");
    }
  }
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
  if (_sessionsKnown && !_sessions.empty()) {
    takeRecord(*_sessions.back());
    rt::log("Loaded");
  }
  _curSessionIndex = 0;
  _curFingerNum = 1;
}

void DataManager::openSession(int sessionNum) {
  if (sessionNum < 1 || sessionNum > static_cast<int>(_sessions.size())) return;
  _curSessionIndex = sessionNum - 1;
  const FamilySession& record = *_sessions[_curSessionIndex];
  const std::string when = TimeUtil::dateText(record.time) + " - " + TimeUtil::clockText(record.time);
  rt::log("Opening session", sessionNum, "(" + when + ")...");
  takeRecord(record);
  rt::log("Opened");
}

void DataManager::removeSession(int position) {
  if (position < 0 || position >= static_cast<int>(_sessions.size())) return;
  rt::log("Removing session...");
  _sessions.erase(_sessions.begin() + position);
  if (!writeSessions()) {
    rt::log("Session not removed from the store");
    return;
  }
  rt::log("Session removed");
}

void DataManager::saveUser(const std::string& userName, const std::string& userPassword) {
  if (_userName != userName) _userName = userName;
  if (_userPassword != userPassword) _userPassword = userPassword;
  rt::log("Saving user...");
  _store->set(kUserNameKey, _userName);
  _credentials->set(kPasswordId, _userPassword);
  if (!flushStore()) {
    rt::log("User not saved to the store");
    return;
  }
  rt::log("User saved");
}
