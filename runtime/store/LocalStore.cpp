/*
 * Holds JSON values in memory and mirrors them to one SQLite file. Opening clears the path,
 * creates the file if it is missing, judges its tables and pages, and reads the rows into _slots;
 * if that fails it tries a read-only connection, and after that memory alone. Changes touch only
 * _slots: they mark a slot dirty and note in itemIds which elements lack a row and in dropped
 * which rows must go. flush() turns those notes into inserts and deletes inside one transaction,
 * and the slots take the new row ids only after the commit. Damage found on either path leads to
 * startAfresh(), which renames the file and writes the surviving slots to a new one.
 */
#include "runtime/store/LocalStore.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/store/Cbor.hpp"

namespace rt {
namespace fs = std::filesystem;

namespace {

// Stored in the kind column, so these numbers are part of the file format. Either kind keeps its
// row ids in the items column as an array; for Whole that array holds exactly one id.
enum Kind : int { Whole = 0, ListOfItems = 1 };

// A prepared statement, finalized on scope exit.
class Stmt {
 public:
  // A failed prepare leaves _s null and the code in _rc, so ok() has to be asked before binding or
  // stepping. Finalizing a null statement does nothing.
  Stmt(sqlite3* db, const char* sql) { _rc = sqlite3_prepare_v2(db, sql, -1, &_s, nullptr); }
  ~Stmt() { sqlite3_finalize(_s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return _rc == SQLITE_OK; }
  sqlite3_stmt* get() const { return _s; }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before step().
  void bindText(int i, const std::string& t) { sqlite3_bind_text(_s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT); }
  void bindBlob(int i, const std::vector<std::uint8_t>& b) {
    // SQLITE_STATIC makes no copy: the buffer must stay alive and unchanged until the statement is
    // reset or finalized. An empty vector may have a null data(), which SQLite would bind as NULL
    // and the NOT NULL columns would refuse; the "" pointer with size 0 gives an empty blob
    // instead.
    sqlite3_bind_blob64(_s, i, b.empty() ? "" : static_cast<const void*>(b.data()), b.size(), SQLITE_STATIC);
  }
  void bindInt(int i, std::int64_t v) { sqlite3_bind_int64(_s, i, v); }
  int step() { return sqlite3_step(_s); }
  // A statement that has been stepped takes no new bindings until it is reset. Clearing them also
  // drops the pointers that bindBlob lent to SQLite.
  void reset() {
    sqlite3_reset(_s);
    sqlite3_clear_bindings(_s);
  }

 private:
  sqlite3_stmt* _s = nullptr;
  int _rc;
};

bool damagedCode(int rc) {
  // Extended result codes carry the primary code in their low byte: 267 (a kind of SQLITE_CORRUPT)
  // & 0xFF is 11, SQLITE_CORRUPT itself. Codes outside this list, such as a locked database or a
  // full disk, say nothing against the file's content and must not lead to its being moved aside.
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_FORMAT || rc == SQLITE_ERROR;
}

std::optional<LocalStore::Value> decode(const void* data, int size) {
  if (size < 0) return std::nullopt;
  return cbor::decode(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

// The value with each binary replaced by a reference to its place in blobs (its subtype kept);
// the binaries themselves are collected, not copied.
LocalStore::Value splitBlobs(const LocalStore::Value& v, std::vector<const LocalStore::Value::binary_t*>& blobs) {
  using Value = LocalStore::Value;
  // Walks depth first, so a binary's number is its position in that walk. The collected pointers
  // lead into v, which must outlive blobs and stay unchanged meanwhile.
  switch (v.type()) {
    case Value::value_t::binary: {
      std::uint64_t n = blobs.size();
      blobs.push_back(&v.get_binary());
      Value::binary_t::container_type ref(8);
      // The number is laid down low byte first, whatever the machine's byte order: 258 becomes 2,
      // 1, 0, 0, 0, 0, 0, 0.
      for (int i = 0; i < 8; ++i) ref[i] = static_cast<std::uint8_t>(n >> (8 * i));
      return v.get_binary().has_subtype() ? Value::binary(std::move(ref), v.get_binary().subtype())
                                          : Value::binary(std::move(ref));
    }
    case Value::value_t::array: {
      Value out = Value::array();
      for (const auto& e : v) out.push_back(splitBlobs(e, blobs));
      return out;
    }
    case Value::value_t::object: {
      Value out = Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = splitBlobs(it.value(), blobs);
      return out;
    }
    default:
      return v;
  }
}

// Puts the blobs back in place of their references; false unless each reference names a blob of
// its own and every blob is used.
bool restoreBlobs(LocalStore::Value& v, std::vector<LocalStore::Value::binary_t::container_type>& blobs) {
  // Together these make the match one to one. With two blobs, references 0 and 0 fail at the
  // second, already taken; a lone reference 0 passes the walk but leaves used at 1 against 2.
  std::size_t used = 0;
  std::vector<bool> taken(blobs.size(), false);
  std::function<bool(LocalStore::Value&)> walk = [&](LocalStore::Value& x) {
    if (x.is_binary()) {
      auto& ref = x.get_binary();
      // splitBlobs writes references of exactly 8 bytes, so another length means the skeleton is
      // not one of its making.
      if (ref.size() != 8) return false;
      std::uint64_t n = 0;
      for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(ref[i]) << (8 * i);
      if (n >= blobs.size() || taken[n]) return false;
      taken[n] = true;
      ++used;
      // Assigns only the byte container underneath, so the subtype that travelled on the reference
      // stays on the restored binary.
      static_cast<LocalStore::Value::binary_t::container_type&>(ref) = std::move(blobs[n]);
      return true;
    }
    if (x.is_structured()) {
      for (auto& e : x) {
        if (!walk(e)) return false;
      }
    }
    return true;
  };
  return walk(v) && used == blobs.size();
}

// sqlite3_open can leave a null handle when it has no memory for one. Otherwise the message
// belongs to the connection, so it has to be read before the connection is closed or used again.
std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Large pages: a family's photos and voices are megabytes, and a page is one write.
const char* const kSchema =
    "PRAGMA page_size=65536; PRAGMA journal_mode=WAL;"
    "CREATE TABLE store_values(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, items BLOB NOT NULL);"
    "CREATE TABLE store_items(id INTEGER PRIMARY KEY, key TEXT NOT NULL, value BLOB NOT NULL);"
    "CREATE TABLE store_blobs(id INTEGER PRIMARY KEY, item INTEGER NOT NULL, n INTEGER NOT NULL, bytes BLOB NOT NULL);"
    "CREATE INDEX store_blobs_item ON store_blobs(item, n);";

// Every object of the file with its columns, one line each; empty when the file cannot say.
std::string describeSchema(sqlite3* db) {
  // Tables are described by their columns, indexes by the columns they cover, and other objects
  // (views, triggers) by their SQL, so an added trigger shows too. The ordering makes the text
  // independent of the order of creation, which lets two schemas be compared as plain strings.
  Stmt st(db,
          "SELECT m.type, m.name, p.cid, p.name, p.type, p.\"notnull\", p.pk, p.dflt_value FROM sqlite_master m "
          "JOIN pragma_table_info(m.name) p WHERE m.type = 'table' "
          "UNION ALL SELECT m.type, m.name, i.seqno, i.name, '', 0, 0, NULL FROM sqlite_master m "
          "JOIN pragma_index_info(m.name) i WHERE m.type = 'index' "
          "UNION ALL SELECT m.type, m.name, 0, m.sql, '', 0, 0, NULL FROM sqlite_master m "
          "WHERE m.type NOT IN ('table', 'index') ORDER BY 1, 2, 3");
  if (!st.ok()) return "";
  std::string out;
  while (st.step() == SQLITE_ROW) {
    for (int c = 0; c < 8; ++c) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c));
      out += t ? t : "(null)";
      out += c < 7 ? '|' : '\n';
    }
  }
  return out;
}

// The schema a fresh file gets, as describeSchema tells it.
const std::string& expectedSchema() {
  // Built once per process by running kSchema itself in a memory database, so a change to the
  // schema changes the expectation with it. A file made with the earlier schema would then no
  // longer match and count as damaged.
  static const std::string text = [] {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK) {
      out = describeSchema(db);
    }
    sqlite3_close(db);
    return out;
  }();
  return text;
}

// Appends to the name itself: "a.sqlite" with "-wal" gives "a.sqlite-wal", where the / operator
// would make a path below it.
fs::path withSuffix(const fs::path& p, const char* suffix) {
  fs::path out = p;
  out += suffix;
  return out;
}

const char* const kJournals[] = {"-wal", "-shm", "-journal"};

}  // namespace

std::shared_ptr<LocalStore> LocalStore::open(const std::string& name) {
  // The name becomes part of a path, so separators and dots are refused and the length is held to
  // 1 to 64. The cast matters because isalnum is undefined for negative char values.
  bool valid = !name.empty() && name.size() <= 64;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) valid = false;
  }
  if (!valid) throw std::invalid_argument("not a store name: " + name);
  return openFile(files::storageDir() / (name + ".sqlite"));
}

std::shared_ptr<LocalStore> LocalStore::openFile(const fs::path& file) { return std::make_shared<LocalStore>(file); }

// Ends with a writable connection, a read-only one, or none; opening trouble is reported through
// _problem and the log.
LocalStore::LocalStore(fs::path file) : _path(std::move(file)) {
  std::error_code ec;
  if (_path.has_parent_path()) fs::create_directories(_path.parent_path(), ec);
  std::string why;
  // Comes first because a folder or pipe at the path would otherwise look like a missing file and
  // then block the creation of one.
  const bool cleared = clearObstacles(why);
  const bool exists = fs::is_regular_file(_path, ec);
  if (!exists) {
    // A journal left without its file belongs to no file made here; a new file must not take it up.
    bool orphans = false;
    for (const char* suffix : kJournals) orphans = orphans || fs::exists(withSuffix(_path, suffix), ec);
    if (!cleared || (orphans && !moveAside("a journal without its file")) || !createFile(why)) {
      keepInMemory(why);
      return;
    }
  }
  std::map<std::string, Slot> slots;
  // With an obstacle still in place no writable open is tried; the Failed result goes straight to
  // the read-only attempt below.
  ReadResult result = cleared ? openExisting(slots, why) : ReadResult::Failed;
  if (result == ReadResult::Failed) {
    // Nothing can be written here (a read-only folder or file, an obstacle that stays): what is on
    // file is still read.
    const std::string failure = why;
    // openExisting leaves its connection open even when it fails, and readAll may have filled some
    // slots before failing. Both have to go before the second attempt.
    closeDatabase();
    slots.clear();
    result = openReadOnly(slots, why);
    if (result == ReadResult::Failed) {
      keepInMemory(failure);
      return;
    }
    why = failure;
  }
  _slots = std::move(slots);
  // True for a file SQLite itself opened read-only as well as for the fallback. Returning here
  // also keeps a damaged read-only file from reaching startAfresh.
  if (_readOnly) {
    _problem = "the store file " + _path.string() + " cannot be written" + (why.empty() ? "" : " (" + why + ")");
    log("Local store:", _problem + "; what is on file is read, and changes are kept in memory only");
    return;
  }
  // What read whole goes into a fresh file; the old one stays aside as it was.
  if (result == ReadResult::Damaged) startAfresh(why);
}

// Closing makes _db null, which is what keeping() and flush() go by. _slots is left alone, so
// values already read can still be fetched.
void LocalStore::keepInMemory(const std::string& why) {
  closeDatabase();
  _problem = "the store file " + _path.string() + " cannot be opened (" + why + ")";
  log("Local store: cannot open", _path.string(), "(" + why + "); values are kept in memory only");
}

LocalStore::~LocalStore() { close(); }

// Looks for a name nobody uses, since a rename would silently replace an existing file. When the
// stamped name is taken it tries "-1", then "-2" and so on, as for two moves within the same
// second.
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
    candidate += "-";
    candidate += std::to_string(n);
  }
  return candidate;
}

// Sets why only on failure. The message is allocated by SQLite and must go back through
// sqlite3_free; it can be null, hence the text for the bare code.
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
  // sqlite3_close refuses while statements or blob handles are open on the connection, so every
  // Stmt has to be out of scope by now.
  if (_db) sqlite3_close(_db);
  _db = nullptr;
}

bool LocalStore::createFile(std::string& why) {
  // Made whole beside the file and linked into place, so the file is never seen half made, and
  // made by us first so the file (and the journals SQLite gives the same mode) are the user's only.
  const fs::path fresh = withSuffix(_path, ".new");
  std::error_code ec;
  // Leftovers of an interrupted attempt would make the O_EXCL open below fail.
  fs::remove(fresh, ec);
  for (const char* suffix : kJournals) fs::remove(withSuffix(fresh, suffix), ec);
  // SQLite takes the empty file for an empty database, so it can be created here with mode 0600
  // and then opened without the CREATE flag.
  int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(fresh.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) why = lastError(db);
  // The last connection's close copies the journal into the file and removes it.
  if (sqlite3_close(db) != SQLITE_OK) ok = false;
  // link() refuses an existing name where rename() would replace it. EEXIST counts as success:
  // another process put its file there first, and openExisting judges that one like any other.
  if (ok && ::link(fresh.c_str(), _path.c_str()) != 0 && errno != EEXIST) {
    why = std::strerror(errno);
    ok = false;
  }
  // Removes only the temporary name; after a successful link the content lives on under _path.
  fs::remove(fresh, ec);
  return ok;
}

// Separates a schema that could not be read from one that is wrong. An empty description with an
// error code is classed by that code; an empty one without an error is a database with no tables,
// such as a file of zero bytes, and counts as Damaged.
LocalStore::ReadResult LocalStore::checkTables(std::string& why) {
  const std::string schema = describeSchema(_db);
  const int rc = sqlite3_errcode(_db);
  if (schema.empty() && rc != SQLITE_OK && rc != SQLITE_DONE) {
    why = lastError(_db);
    return damagedCode(rc) ? ReadResult::Damaged : ReadResult::Failed;
  }
  if (schema.empty() || schema != expectedSchema()) {
    why = "its tables are not the store's";
    return ReadResult::Damaged;
  }
  return ReadResult::Ok;
}

LocalStore::ReadResult LocalStore::quickCheck(std::string& why) {
  Stmt check(_db, "PRAGMA quick_check");
  // When the statement does not prepare there is nothing to step, so the connection's error code
  // stands in for the step's result.
  int rc = check.ok() ? check.step() : sqlite3_errcode(_db);
  if (rc != SQLITE_ROW) {
    why = lastError(_db);
    return damagedCode(rc) ? ReadResult::Damaged : ReadResult::Failed;
  }
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  std::string text = verdict ? verdict : "";
  if (text == "ok") return ReadResult::Ok;
  // The report's first finding: its first line names the database only.
  std::size_t first = text.find('\n');
  // For "header\nfinding A\nfinding B" this takes "finding A", from just after the first line
  // break up to the second. Without a second break the length comes out larger than the text and
  // substr stops at its end.
  why = "failed its check: " + (first == std::string::npos ? text : text.substr(first + 1, text.find('\n', first + 1) - first - 1));
  return ReadResult::Damaged;
}

// Whatever the result, _db may be left open; closing it is up to the caller. Without the CREATE
// flag a missing file is an error instead of a new empty database.
LocalStore::ReadResult LocalStore::openExisting(std::map<std::string, Slot>& into, std::string& why) {
  int rc = sqlite3_open_v2(_path.c_str(), &_db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    why = lastError(_db);
    return damagedCode(rc) ? ReadResult::Damaged : ReadResult::Failed;
  }
  // Waits up to two seconds for another connection's lock before a statement reports the database
  // busy.
  sqlite3_busy_timeout(_db, 2000);
  // SQLite opens a file it may not write for reading only, saying nothing.
  _readOnly = sqlite3_db_readonly(_db, "main") == 1;
  if (_readOnly) why = "the file is read-only";
  return readOpened(into, why);
}

LocalStore::ReadResult LocalStore::openReadOnly(std::map<std::string, Slot>& into, std::string& why) {
  // A read-only connection to a WAL file needs its -shm; where that cannot be made either, the file
  // is read as it stands, without its journal.
  std::string uri = "file:";
  // A '?' or '#' in the path would end it early in a URI and a '%' would start an escape, so bytes
  // outside the plain set are escaped: a space, 0x20, becomes "%20" from hex[2] and hex[0].
  for (unsigned char c : _path.string()) {
    static const char hex[] = "0123456789ABCDEF";
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  uri += "?immutable=1";
  // The plain path goes first because it sees the journal, and with it the newest commits; the
  // immutable URI is for when that fails.
  for (const auto& [name, flags] : {std::pair{_path.string(), SQLITE_OPEN_READONLY},
                                    std::pair{uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI}}) {
    // Set before readOpened, which would otherwise try to change the journal mode on this
    // connection.
    _readOnly = true;
    into.clear();
    if (sqlite3_open_v2(name.c_str(), &_db, flags, nullptr) == SQLITE_OK) {
      std::string failure;
      ReadResult result = readOpened(into, failure);
      // Damaged is an answer as well: what could be read is in the map, and a second attempt
      // without the journal would not know more.
      if (result != ReadResult::Failed) return result;
      why = failure;
    } else {
      why = lastError(_db);
    }
    closeDatabase();
  }
  _readOnly = false;
  into.clear();
  return ReadResult::Failed;
}

// Runs the checks in order of cost of being wrong: tables first, since the queries of readAll
// depend on them, then the pages, then the rows. The 15 MB mentioned below is 240 pages of 65536
// bytes, 15,728,640 in all, so it moves with the page size.
LocalStore::ReadResult LocalStore::readOpened(std::map<std::string, Slot>& into, std::string& why) {
  // Nothing is written before the file is judged sound. Tables that are not the store's cannot be
  // read; a file that fails the quick check still gives up what reads whole.
  ReadResult checked = checkTables(why);
  if (checked != ReadResult::Ok) return checked;
  checked = quickCheck(why);
  if (checked == ReadResult::Failed) return checked;
  if (checked == ReadResult::Damaged) {
    // The outcome of this read is dropped: the verdict stays Damaged and why keeps the check's
    // finding, however many values came through.
    std::string ignored;
    readAll(into, ignored);
    return checked;
  }
  // The journal is copied back every 15 MB (about three saved families) rather than every 64 MB,
  // so no single flush pays for a long checkpoint.
  if (!_readOnly && !exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=240;", why)) {
    // A lock or a full disk ends as Failed, which sends the constructor to the read-only attempt
    // and leaves the file where it is.
    return damagedCode(sqlite3_errcode(_db)) ? ReadResult::Damaged : ReadResult::Failed;
  }
  return readAll(into, why);
}

// Expects the values worth keeping in _slots. The connection is closed before the rename, and the
// new file is created only once the old one is out of the way, since createFile accepts a file
// already standing at the path.
bool LocalStore::startAfresh(const std::string& why) {
  closeDatabase();
  std::string failure;
  // Takes the read of the new file, which has no values; reading into _slots could mix the two.
  std::map<std::string, Slot> none;
  if (!moveAside(why) || !createFile(failure) || openExisting(none, failure) != ReadResult::Ok) {
    // failure is still empty when it was the move that failed, so the original reason is given
    // instead.
    keepInMemory("a new file cannot be started: " + (failure.empty() ? why : failure));
    return false;
  }
  ++_generation;
  // A list handed to its owner is not here to write: the owner sets it again.
  for (auto it = _slots.begin(); it != _slots.end();) {
    Slot& slot = it->second;
    // A removed key has no rows in the new file, so there is nothing left to delete for it.
    if (!slot.present || slot.handedOver) {
      it = _slots.erase(it);
      continue;
    }
    // These ids name rows of the old file. Left in place, rewriteAll would queue them for
    // deletion, and id 7 of the old file could be a row just written to the new one.
    slot.itemIds.clear();
    slot.dropped.clear();
    rewriteAll(slot);
    ++it;
  }
  int code = SQLITE_OK;
  // Calls writePending directly: flush() answers damage by starting afresh, which would lead back
  // here.
  if (!writePending(failure, code)) {
    log("Local store: cannot write", _path.string(), "(" + failure + ")");
    return false;
  }
  return true;
}

// The tests come first so that a memory-only or read-only store stays untouched.
bool LocalStore::setAside(const std::string& why) { return _db && !_readOnly && startAfresh(why); }

namespace {
// What stands at p that SQLite could not use as its file or journal; null when nothing does.
const char* obstacleAt(const fs::path& p) {
  struct stat st {};
  // lstat looks at a link itself where stat follows it, so a link that leads nowhere is still
  // seen. A link to a regular file passes as a file.
  if (::lstat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(p.c_str(), &target) != 0) return errno == ELOOP ? "a loop of links" : "a link that leads nowhere";
    return S_ISREG(target.st_mode) ? nullptr : "a link to something that is not a file";
  }
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  return "not a file";
}
}  // namespace

// Stops at the first thing it cannot move, with the reason in why; anything moved before that
// stays moved. Returns true when nothing stood in the way.
bool LocalStore::clearObstacles(std::string& why) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::path at = withSuffix(_path, suffix);
    const char* what = obstacleAt(at);
    if (!what) continue;
    const fs::path aside = asideName(at);
    // Renames a link itself, not what it points to.
    if (::rename(at.c_str(), aside.c_str()) != 0) {
      why = at.string() + " is " + what + " and cannot be moved aside: " + std::strerror(errno);
      return false;
    }
    log("Local store:", at.string(), "is", std::string(what) + ", not a file of the store's; it was moved to", aside.string());
  }
  return true;
}

// The journals take the new base name with their own suffix, because SQLite finds a journal by the
// database's name. Commits not yet copied into the main file are only in its -wal, so they stay
// with the damaged file. Parts that do not exist are skipped, which also covers journals left
// alone.
bool LocalStore::moveAside(const std::string& why) {
  fs::path aside = asideName(_path);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path from = withSuffix(_path, suffix), to = withSuffix(aside, suffix);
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

// Tells two kinds of trouble apart. Content that makes no sense is skipped and logged, reading
// goes on, and the result is Damaged. An error from SQLite itself stops the read at once, and its
// code decides between Damaged and Failed; slots read before that stay in the map.
LocalStore::ReadResult LocalStore::readAll(std::map<std::string, Slot>& into, std::string& why) {
  Stmt values(_db, "SELECT key, kind, items FROM store_values");
  Stmt item(_db, "SELECT key, value FROM store_items WHERE id = ?");
  // A SQLite column accepts other types than its declared one, so typeof reports whether the row
  // truly holds a blob.
  Stmt blobs(_db, "SELECT n, id, typeof(bytes) = 'blob' FROM store_blobs WHERE item = ? ORDER BY n");
  if (!values.ok() || !item.ok() || !blobs.ok()) {
    why = lastError(_db);
    return damagedCode(sqlite3_errcode(_db)) ? ReadResult::Damaged : ReadResult::Failed;
  }
  bool damaged = false;
  int failed = SQLITE_OK;
  auto skip = [&](const std::string& key, const std::string& what) {
    log("Local store: skipped", what, "of", key);
    why = "unreadable values";
    damaged = true;
  };
  // Byte buffers are read from their rows straight into place, not through a copy in SQLite.
  sqlite3_blob* blob = nullptr;
  // Closes the handle on each way out, before the connection can be closed. It holds a reference
  // because the handle is opened only later, by readBlob.
  struct Closer {
    sqlite3_blob*& b;
    ~Closer() { sqlite3_blob_close(b); }
  } closer{blob};
  auto readBlob = [&](std::int64_t row, Value::binary_t::container_type& out) {
    // The first call opens the handle and later ones move it to another row of the same column,
    // which is cheaper than opening anew.
    int rc = blob ? sqlite3_blob_reopen(blob, row) : sqlite3_blob_open(_db, "main", "store_blobs", "bytes", row, 0, &blob);
    if (rc != SQLITE_OK) return rc;
    out.resize(static_cast<std::size_t>(sqlite3_blob_bytes(blob)));
    return out.empty() ? SQLITE_OK : sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), 0);
  };
  // One stored element: its skeleton with its blobs put back.
  auto readItem = [&](const std::string& key, std::int64_t id) -> std::optional<Value> {
    item.bindInt(1, id);
    int rc = item.step();
    std::optional<Value> v;
    if (rc == SQLITE_ROW) {
      const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(item.get(), 0));
      // The row must name the key that claims it; a wrong id pointing into another value's
      // elements is refused here.
      if (k && key == k) v = decode(sqlite3_column_blob(item.get(), 1), sqlite3_column_bytes(item.get(), 1));
    } else if (rc != SQLITE_DONE) {
      failed = rc;
    }
    // The value is already decoded, so the row's buffers, which end with the reset, are no longer
    // needed.
    item.reset();
    if (!v) return std::nullopt;
    std::vector<Value::binary_t::container_type> parts;
    blobs.bindInt(1, id);
    while ((rc = blobs.step()) == SQLITE_ROW) {
      // Positions must run 0, 1, 2 without a gap. With 0 and 2, the second row meets parts.size()
      // of 1 and the element is given up; the remaining rows are stepped over without being read.
      if (sqlite3_column_int64(blobs.get(), 0) != static_cast<std::int64_t>(parts.size()) ||
          !sqlite3_column_int(blobs.get(), 2)) {
        v.reset();
      }
      if (!v) continue;
      if ((rc = readBlob(sqlite3_column_int64(blobs.get(), 1), parts.emplace_back())) != SQLITE_OK) break;
    }
    // Also catches a failed readBlob, whose code the break leaves in rc.
    if (rc != SQLITE_DONE) failed = rc;
    blobs.reset();
    if (!v || !restoreBlobs(*v, parts)) return std::nullopt;
    return v;
  };
  int rc;
  while ((rc = values.step()) == SQLITE_ROW) {
    const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(values.get(), 0));
    std::string key = k ? k : "";
    int kind = sqlite3_column_int(values.get(), 1);
    auto ids = decode(sqlite3_column_blob(values.get(), 2), sqlite3_column_bytes(values.get(), 2));
    if (!ids || !ids->is_array() || (kind != Whole && kind != ListOfItems) || (kind == Whole && ids->size() != 1)) {
      skip(key, "an unreadable value");
      continue;
    }
    Slot slot;
    slot.value = Value::array();
    // Each element has a row of its own: one row read twice would be two values sharing it.
    std::set<std::int64_t> seen;
    for (const auto& idv : *ids) {
      std::optional<Value> element;
      // Ids 5, 5 yield one element; the second fails the insert, is skipped and marks the file
      // damaged.
      if (idv.is_number_integer() && seen.insert(idv.get<std::int64_t>()).second) {
        element = readItem(key, idv.get<std::int64_t>());
      }
      if (failed != SQLITE_OK) {
        why = lastError(_db);
        return damagedCode(failed) ? ReadResult::Damaged : ReadResult::Failed;
      }
      if (!element) {
        skip(key, kind == Whole ? "an unreadable value" : "an element");
        continue;
      }
      // Value and id are added together, so position i of the list and of itemIds mean the same
      // element. If 9 of the ids 4, 9, 6 is unreadable, the list has two elements with ids 4 and
      // 6.
      slot.value.push_back(std::move(*element));
      slot.itemIds.push_back(idv.get<std::int64_t>());
    }
    if (kind == Whole) {
      // A whole value whose only row was unreadable gets no slot, so the key reads as absent
      // instead of as an empty list.
      if (slot.value.empty()) continue;
      slot.value = std::move(slot.value[0]);
    }
    slot.kind = kind;
    into[key] = std::move(slot);
  }
  if (rc != SQLITE_DONE) {
    why = lastError(_db);
    return damagedCode(rc) ? ReadResult::Damaged : ReadResult::Failed;
  }
  return damaged ? ReadResult::Damaged : ReadResult::Ok;
}

bool LocalStore::has(const std::string& key) const { return get(key) != nullptr; }

// The pointer leads into _slots, so a later set() or takeElements changes what it shows, and
// removing the key ends its use. A removed key reads as absent at once, though its slot stays
// until the next flush.
const LocalStore::Value* LocalStore::get(const std::string& key) const {
  auto it = _slots.find(key);
  if (it == _slots.end() || !it->second.present) return nullptr;
  return &it->second.value;
}

// Call it after the value has changed, as kind and the number of ids come from the new value. Old
// ids 4, 0, 9 put 4 and 9 into dropped, 0 never having had a row; a new list of two then gets ids
// 0, 0. An empty list gets no ids but is still dirty, so its row in store_values is written.
void LocalStore::rewriteAll(Slot& slot) {
  for (std::int64_t id : slot.itemIds) {
    if (id != 0) slot.dropped.push_back(id);
  }
  slot.kind = slot.value.is_array() ? ListOfItems : Whole;
  slot.itemIds.assign(slot.kind == ListOfItems ? slot.value.size() : 1, 0);
  slot.dirty = true;
}

void LocalStore::set(const std::string& key, Value value) {
  Slot& slot = _slots[key];
  slot.value = std::move(value);
  slot.present = true;
  // The owner has given the list back, so startAfresh may write it again.
  slot.handedOver = false;
  rewriteAll(slot);
}

void LocalStore::remove(const std::string& key) {
  auto it = _slots.find(key);
  if (it == _slots.end() || !it->second.present) return;
  Slot& slot = it->second;
  slot.value = Value();
  // The slot stays as a marker so that the next flush deletes its rows; a set() before then brings
  // the key back.
  slot.present = false;
  rewriteAll(slot);
  // rewriteAll gives the null value one id of 0, as for a value to be written; a removed key has
  // none.
  slot.itemIds.clear();
}

LocalStore::Slot* LocalStore::listSlot(const std::string& key) {
  auto it = _slots.find(key);
  if (it == _slots.end() || !it->second.present || !it->second.value.is_array()) return nullptr;
  // A list a foreign file kept as one whole value is written element by element from now on.
  if (it->second.kind != ListOfItems) rewriteAll(it->second);
  return &it->second;
}

bool LocalStore::setElement(const std::string& key, std::size_t index, Value value) {
  Slot* slot = listSlot(key);
  if (!slot || index >= slot->value.size()) return false;
  slot->value[index] = std::move(value);
  // A changed element gets a new row and its old one is deleted. An id of 0 means the element was
  // never written, so there is nothing to delete.
  if (slot->itemIds[index] != 0) slot->dropped.push_back(slot->itemIds[index]);
  slot->itemIds[index] = 0;
  slot->dirty = true;
  return true;
}

bool LocalStore::insertElement(const std::string& key, std::size_t index, Value value) {
  Slot* slot = listSlot(key);
  if (!slot || index > slot->value.size()) return false;
  // Into the array itself: json::insert copies even what it is given to move.
  auto& list = slot->value.get_ref<Value::array_t&>();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
  // Must shift exactly as the list does: inserting at 1 turns ids 4, 9 into 4, 0, 9, and the next
  // flush writes a row for the middle one only. An index equal to the size appends.
  slot->itemIds.insert(slot->itemIds.begin() + static_cast<std::ptrdiff_t>(index), 0);
  slot->dirty = true;
  return true;
}

bool LocalStore::eraseElement(const std::string& key, std::size_t index) {
  Slot* slot = listSlot(key);
  if (!slot || index >= slot->value.size()) return false;
  slot->value.erase(index);
  // The id is read before its entry is erased on the next line; after that the position belongs to
  // the following element.
  if (slot->itemIds[index] != 0) slot->dropped.push_back(slot->itemIds[index]);
  slot->itemIds.erase(slot->itemIds.begin() + static_cast<std::ptrdiff_t>(index));
  slot->dirty = true;
  return true;
}

std::optional<LocalStore::Value> LocalStore::takeElements(const std::string& key) {
  Slot* slot = listSlot(key);
  if (!slot) return std::nullopt;
  // The list keeps its length and ids, so elements can still be set, inserted and erased by index.
  // The flag keeps startAfresh from writing the nulls left behind as if they were the values.
  slot->handedOver = true;
  Value out = Value::array();
  for (std::size_t i = 0; i < slot->value.size(); ++i) {
    // One not written yet is still needed by the next flush.
    if (slot->itemIds[i] != 0) {
      out.push_back(std::move(slot->value[i]));
      // With a nonzero id a flush does not write this element, so the null stays in memory and the
      // row keeps the real value.
      slot->value[i] = nullptr;
    } else {
      out.push_back(slot->value[i]);
    }
  }
  return out;
}

// Runs inside the transaction of writePending and leaves the slot unchanged: the new ids go to
// newIds, so after a rollback the slot still describes what is on file.
bool LocalStore::writeSlot(const std::string& key, Slot& slot, std::vector<std::int64_t>& newIds, std::string& why) {
  auto fail = [&] {
    why = lastError(_db);
    return false;
  };
  Stmt insertItem(_db, "INSERT INTO store_items(key, value) VALUES(?, ?)");
  Stmt insertBlob(_db, "INSERT INTO store_blobs(item, n, bytes) VALUES(?, ?, ?)");
  Stmt dropItem(_db, "DELETE FROM store_items WHERE id = ?");
  Stmt dropBlobs(_db, "DELETE FROM store_blobs WHERE item = ?");
  if (!insertItem.ok() || !insertBlob.ok() || !dropItem.ok() || !dropBlobs.ok()) return fail();

  // Deleting a row that is not there also ends in SQLITE_DONE, so a missing row is no failure.
  for (std::int64_t id : slot.dropped) {
    dropBlobs.bindInt(1, id);
    dropItem.bindInt(1, id);
    if (dropBlobs.step() != SQLITE_DONE || dropItem.step() != SQLITE_DONE) return fail();
    dropBlobs.reset();
    dropItem.reset();
  }
  if (!slot.present) {
    // The element rows of a removed key went through dropped above; only its entry in store_values
    // is left.
    Stmt drop(_db, "DELETE FROM store_values WHERE key = ?");
    if (!drop.ok()) return fail();
    drop.bindText(1, key);
    return drop.step() == SQLITE_DONE || fail();
  }

  // Binary values go to rows of their own, written straight from the value without a copy.
  auto insert = [&](const Value& element) -> std::int64_t {
    std::vector<const Value::binary_t*> parts;
    // What is encoded is the skeleton with 8-byte references; the real bytes follow from parts,
    // whose pointers lead into element.
    auto bytes = Value::to_cbor(splitBlobs(element, parts));
    insertItem.bindText(1, key);
    insertItem.bindBlob(2, bytes);
    // 0 serves as the failure mark, as SQLite numbers these rows from 1 and 0 already means "no
    // row yet" in itemIds.
    if (insertItem.step() != SQLITE_DONE) return 0;
    insertItem.reset();
    // Read before the blobs go in, since each of their inserts changes the last row id.
    std::int64_t id = sqlite3_last_insert_rowid(_db);
    for (std::size_t n = 0; n < parts.size(); ++n) {
      insertBlob.bindInt(1, id);
      // n is the number splitBlobs put in the reference, and the order readAll expects.
      insertBlob.bindInt(2, static_cast<std::int64_t>(n));
      insertBlob.bindBlob(3, *parts[n]);
      if (insertBlob.step() != SQLITE_DONE) return 0;
      insertBlob.reset();
    }
    return id;
  };
  newIds = slot.itemIds;
  // Only elements without a row are written: ids 4, 0, 9 may become 4, 10, 9, with rows 4 and 9
  // untouched. The order of the list lives in this array alone, so an insert or erase moves no
  // other rows.
  for (std::size_t i = 0; i < newIds.size(); ++i) {
    if (newIds[i] == 0 && (newIds[i] = insert(slot.kind == ListOfItems ? slot.value[i] : slot.value)) == 0) return fail();
  }
  Stmt put(_db, "INSERT OR REPLACE INTO store_values(key, kind, items) VALUES(?, ?, ?)");
  if (!put.ok()) return fail();
  std::vector<std::uint8_t> ids = Value::to_cbor(Value(newIds));
  put.bindText(1, key);
  put.bindInt(2, slot.kind);
  put.bindBlob(3, ids);
  return put.step() == SQLITE_DONE || fail();
}

bool LocalStore::writePending(std::string& why, int& code) {
  // Takes the write lock at the start, so a conflict with another writer shows before any work is
  // done.
  if (!exec("BEGIN IMMEDIATE", why)) {
    code = sqlite3_errcode(_db);
    return false;
  }
  // Holds the new ids until the commit; given to the slots earlier, they would name rows that a
  // rollback removes.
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
    // Read before the rollback, which overwrites the connection's error code. The rollback's own
    // failure is ignored because SQLite may have rolled back by itself already.
    code = sqlite3_errcode(_db);
    std::string ignored;
    exec("ROLLBACK", ignored);
    return false;
  }
  // The file now matches memory: removed keys lose their slots, and the written ones take their
  // ids and forget the deleted rows, which must not be deleted again.
  for (auto it = _slots.begin(); it != _slots.end();) {
    Slot& slot = it->second;
    if (slot.dirty && !slot.present) {
      it = _slots.erase(it);
      continue;
    }
    if (slot.dirty) {
      slot.itemIds = std::move(written[it->first]);
      slot.dropped.clear();
      slot.dirty = false;
    }
    ++it;
  }
  return true;
}

bool LocalStore::flush() {
  bool pending = false;
  for (auto& [key, slot] : _slots) pending = pending || slot.dirty;
  // With nothing to write the answer is true even for a store without a file.
  if (!pending) return true;
  // Said once, at open.
  if (!_db || _readOnly) return false;
  std::string why;
  int code = SQLITE_OK;
  if (writePending(why, code)) return true;
  log("Local store: cannot write", _path.string(), "(" + why + ")");
  // Damage found by a write is damage as much as damage found by a read.
  if (damagedCode(code)) startAfresh(why);
  return false;
}

// A failed flush is logged and the connection closed all the same; the unwritten changes then
// remain in memory only. A second call finds no connection and does nothing, which lets the
// destructor follow an explicit close().
void LocalStore::close() {
  if (!_db) return;
  flush();
  closeDatabase();
}

}  // namespace rt
