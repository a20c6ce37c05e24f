#include "runtime/store/LocalStore.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"

namespace rt {
namespace fs = std::filesystem;

namespace {

enum Kind : int { Whole = 0, ListOfItems = 1 };

// A prepared statement, finalized on scope exit.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { _rc = sqlite3_prepare_v2(db, sql, -1, &_s, nullptr); }
  ~Stmt() { sqlite3_finalize(_s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return _rc == SQLITE_OK; }
  sqlite3_stmt* get() const { return _s; }
  void bindText(int i, const std::string& t) { sqlite3_bind_text(_s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT); }
  void bindBlob(int i, const std::vector<std::uint8_t>& b) {
    sqlite3_bind_blob64(_s, i, b.empty() ? "" : static_cast<const void*>(b.data()), b.size(), SQLITE_STATIC);
  }
  void bindInt(int i, std::int64_t v) { sqlite3_bind_int64(_s, i, v); }
  int step() { return sqlite3_step(_s); }
  void reset() {
    sqlite3_reset(_s);
    sqlite3_clear_bindings(_s);
  }

 private:
  sqlite3_stmt* _s = nullptr;
  int _rc;
};

bool damagedCode(int rc) {
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_FORMAT || rc == SQLITE_ERROR;
}

std::optional<LocalStore::Value> decode(const void* data, int size) {
  if (size < 0 || (size > 0 && data == nullptr)) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(data);
  try {
    auto v = LocalStore::Value::from_cbor(p, p + size, true, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

}  // namespace

std::shared_ptr<LocalStore> LocalStore::open(const std::string& name) {
  bool valid = !name.empty() && name.size() <= 64;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) valid = false;
  }
  if (!valid) throw std::invalid_argument("not a store name: " + name);
  return openFile(files::storageDir() / (name + ".sqlite"));
}

std::shared_ptr<LocalStore> LocalStore::openFile(const fs::path& file) { return std::make_shared<LocalStore>(file); }

LocalStore::LocalStore(fs::path file) : _path(std::move(file)) {
  if (!openDatabase(true)) closeDatabase();
}

LocalStore::~LocalStore() { close(); }

fs::path LocalStore::asideName(const fs::path& file) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path base = file;
  base += std::string(".damaged-") + stamp;
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 1; fs::exists(candidate, ec); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

bool LocalStore::exec(const char* sql, std::string& why) {
  char* msg = nullptr;
  int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    why = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

void LocalStore::closeDatabase() {
  if (_db) sqlite3_close(_db);
  _db = nullptr;
}

bool LocalStore::openDatabase(bool mayMoveAside) {
  std::error_code ec;
  if (_path.has_parent_path()) fs::create_directories(_path.parent_path(), ec);
  // Made by us first so the file (and the journal files SQLite gives the same mode) are the user's only.
  int fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log("Local store: cannot open", _path.string(), "(" + std::string(std::strerror(errno)) + "); values are kept in memory only");
    return false;
  }
  ::fchmod(fd, 0600);
  ::close(fd);

  int rc = sqlite3_open_v2(_path.c_str(), &_db, SQLITE_OPEN_READWRITE, nullptr);
  std::string why;
  bool damaged = false;
  if (rc != SQLITE_OK) {
    why = lastError(_db);
    damaged = damagedCode(rc);
  } else {
    sqlite3_busy_timeout(_db, 2000);
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
              "CREATE TABLE IF NOT EXISTS store_values(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value BLOB NOT NULL);"
              "CREATE TABLE IF NOT EXISTS store_items(id INTEGER PRIMARY KEY, key TEXT NOT NULL, value BLOB NOT NULL);",
              why)) {
      damaged = damagedCode(sqlite3_errcode(_db));
      rc = SQLITE_ERROR;
    }
  }
  if (rc == SQLITE_OK) {
    std::map<std::string, Slot> slots;
    switch (readAll(slots, why)) {
      case ReadResult::Ok:
        _slots = std::move(slots);
        return true;
      case ReadResult::Damaged: {
        // Keep what read whole, in a fresh file; the old one stays aside as it was.
        closeDatabase();
        if (!mayMoveAside || !moveAside(why) || !openDatabase(false)) {
          log("Local store: cannot start a new file at", _path.string() + "; values are kept in memory only");
          _slots = std::move(slots);
          closeDatabase();
          return false;
        }
        for (auto& [key, slot] : slots) {
          slot.dirty = true;
          slot.itemIds.clear();
          _slots[key] = std::move(slot);
        }
        flush();
        return true;
      }
      case ReadResult::Failed:
        break;
    }
  }
  closeDatabase();
  if (damaged && mayMoveAside && moveAside(why)) return openDatabase(false);
  log("Local store: cannot open", _path.string(), "(" + why + "); values are kept in memory only");
  return false;
}

bool LocalStore::moveAside(const std::string& why) {
  fs::path aside = asideName(_path);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path from = _path, to = aside;
    from += suffix;
    to += suffix;
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      log("Local store: the file", _path.string(), "is damaged (" + why + ") and cannot be moved aside:", ec.message());
      return false;
    }
  }
  log("Local store: the file", _path.string(), "is damaged (" + why + "); it was moved to", aside.string(),
      "and the store starts anew");
  return true;
}

LocalStore::ReadResult LocalStore::readAll(std::map<std::string, Slot>& into, std::string& why) {
  Stmt values(_db, "SELECT key, kind, value FROM store_values");
  Stmt item(_db, "SELECT key, value FROM store_items WHERE id = ?");
  if (!values.ok() || !item.ok()) {
    why = lastError(_db);
    return damagedCode(sqlite3_errcode(_db)) ? ReadResult::Damaged : ReadResult::Failed;
  }
  bool damaged = false;
  auto skip = [&](const std::string& key, const std::string& what) {
    log("Local store: skipped", what, "of", key);
    why = "unreadable values";
    damaged = true;
  };
  int rc;
  while ((rc = values.step()) == SQLITE_ROW) {
    const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(values.get(), 0));
    std::string key = k ? k : "";
    int kind = sqlite3_column_int(values.get(), 1);
    auto v = decode(sqlite3_column_blob(values.get(), 2), sqlite3_column_bytes(values.get(), 2));
    if (!v || (kind != Whole && kind != ListOfItems)) {
      skip(key, "an unreadable value");
      continue;
    }
    Slot slot;
    if (kind == Whole) {
      slot.value = std::move(*v);
      into[key] = std::move(slot);
      continue;
    }
    slot.value = Value::array();
    if (!v->is_array()) {
      skip(key, "an unreadable list");
      continue;
    }
    for (const auto& idv : *v) {
      if (!idv.is_number_integer()) {
        skip(key, "an element");
        continue;
      }
      std::int64_t id = idv.get<std::int64_t>();
      item.bindInt(1, id);
      int irc = item.step();
      std::optional<Value> element;
      if (irc == SQLITE_ROW) {
        const auto* ik = reinterpret_cast<const char*>(sqlite3_column_text(item.get(), 0));
        if (ik && key == ik) element = decode(sqlite3_column_blob(item.get(), 1), sqlite3_column_bytes(item.get(), 1));
      } else if (irc != SQLITE_DONE) {
        why = lastError(_db);
        return damagedCode(irc) ? ReadResult::Damaged : ReadResult::Failed;
      }
      item.reset();
      if (!element) {
        skip(key, "an element");
        continue;
      }
      slot.value.push_back(std::move(*element));
      slot.itemIds.push_back(id);
    }
    into[key] = std::move(slot);
  }
  if (rc != SQLITE_DONE) {
    why = lastError(_db);
    return damagedCode(rc) ? ReadResult::Damaged : ReadResult::Failed;
  }
  return damaged ? ReadResult::Damaged : ReadResult::Ok;
}

bool LocalStore::has(const std::string& key) const { return get(key) != nullptr; }

const LocalStore::Value* LocalStore::get(const std::string& key) const {
  auto it = _slots.find(key);
  if (it == _slots.end() || !it->second.present) return nullptr;
  return &it->second.value;
}

void LocalStore::set(const std::string& key, Value value) {
  Slot& slot = _slots[key];
  if (!slot.dirty) {
    slot.flushedIsList = slot.present && !slot.itemIds.empty();
    slot.flushed = std::move(slot.value);
  }
  slot.value = std::move(value);
  slot.present = true;
  slot.dirty = true;
}

void LocalStore::remove(const std::string& key) {
  auto it = _slots.find(key);
  if (it == _slots.end() || !it->second.present) return;
  Slot& slot = it->second;
  if (!slot.dirty) {
    slot.flushedIsList = !slot.itemIds.empty();
    slot.flushed = std::move(slot.value);
  }
  slot.value = Value();
  slot.present = false;
  slot.dirty = true;
}

bool LocalStore::writeSlot(const std::string& key, Slot& slot, std::vector<std::int64_t>& newIds, std::string& why) {
  auto fail = [&] {
    why = lastError(_db);
    return false;
  };
  std::vector<bool> kept(slot.itemIds.size(), false);
  if (slot.present && slot.value.is_array()) {
    // The flushed elements that come back unchanged keep their rows: same place, or one place
    // over (an element removed before it, or one dropped from the front).
    const Value* old = slot.dirty && slot.flushedIsList && slot.flushed.is_array() ? &slot.flushed : nullptr;
    Stmt insert(_db, "INSERT INTO store_items(key, value) VALUES(?, ?)");
    if (!insert.ok()) return fail();
    for (std::size_t i = 0; i < slot.value.size(); ++i) {
      std::int64_t id = 0;
      if (old && old->size() == slot.itemIds.size()) {
        for (std::size_t j : {i, i + 1, i - 1}) {
          if (j < old->size() && !kept[j] && (*old)[j] == slot.value[i]) {
            kept[j] = true;
            id = slot.itemIds[j];
            break;
          }
        }
      }
      if (id == 0) {
        auto bytes = Value::to_cbor(slot.value[i]);
        insert.bindText(1, key);
        insert.bindBlob(2, bytes);
        if (insert.step() != SQLITE_DONE) return fail();
        insert.reset();
        id = sqlite3_last_insert_rowid(_db);
      }
      newIds.push_back(id);
    }
  }
  Stmt dropItem(_db, "DELETE FROM store_items WHERE id = ?");
  if (!dropItem.ok()) return fail();
  for (std::size_t j = 0; j < slot.itemIds.size(); ++j) {
    if (kept[j]) continue;
    dropItem.bindInt(1, slot.itemIds[j]);
    if (dropItem.step() != SQLITE_DONE) return fail();
    dropItem.reset();
  }
  if (!slot.present) {
    Stmt drop(_db, "DELETE FROM store_values WHERE key = ?");
    if (!drop.ok()) return fail();
    drop.bindText(1, key);
    return drop.step() == SQLITE_DONE || fail();
  }
  Stmt put(_db, "INSERT OR REPLACE INTO store_values(key, kind, value) VALUES(?, ?, ?)");
  if (!put.ok()) return fail();
  bool list = slot.value.is_array();
  std::vector<std::uint8_t> bytes = list ? Value::to_cbor(Value(newIds)) : Value::to_cbor(slot.value);
  put.bindText(1, key);
  put.bindInt(2, list ? ListOfItems : Whole);
  put.bindBlob(3, bytes);
  return put.step() == SQLITE_DONE || fail();
}

bool LocalStore::flush() {
  bool pending = false;
  for (auto& [key, slot] : _slots) pending = pending || slot.dirty;
  if (!pending) return true;
  if (!_db) return false;
  std::string why;
  if (!exec("BEGIN IMMEDIATE", why)) {
    log("Local store: cannot write", _path.string(), "(" + why + ")");
    return false;
  }
  std::map<std::string, std::vector<std::int64_t>> written;
  bool ok = true;
  for (auto& [key, slot] : _slots) {
    if (!slot.dirty) continue;
    if (!writeSlot(key, slot, written[key], why)) {
      ok = false;
      break;
    }
  }
  if (ok) ok = exec("COMMIT", why);
  if (!ok) {
    std::string ignored;
    exec("ROLLBACK", ignored);
    log("Local store: cannot write", _path.string(), "(" + why + ")");
    return false;
  }
  for (auto it = _slots.begin(); it != _slots.end();) {
    Slot& slot = it->second;
    if (slot.dirty && !slot.present) {
      it = _slots.erase(it);
      continue;
    }
    if (slot.dirty) {
      slot.itemIds = std::move(written[it->first]);
      slot.flushed = Value();
      slot.dirty = false;
    }
    ++it;
  }
  return true;
}

void LocalStore::close() {
  if (!_db) return;
  flush();
  closeDatabase();
}

}  // namespace rt
