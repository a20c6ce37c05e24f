#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct sqlite3 sqlite3;

namespace rt {

// The app's local key-value store: named values (text, number, list, record, bytes as
// json::binary) kept in memory and written to one SQLite file by flush().
//
// A flush is one transaction, so a process killed at any moment leaves the values of the last
// completed flush. A list is kept element by element: after setElement, insertElement or
// eraseElement a flush writes only the elements given and deletes only the ones erased, while
// set() rewrites the whole value. Byte buffers are kept as rows of their own beside the CBOR of
// the value that holds them.
//
// A file is judged before anything is written to it: SQLite's quick check, the store's own tables
// and every value read whole. A damaged file, whether found so when opened or by a later write, is
// renamed aside as it is, never overwritten, and a fresh file takes every value that read whole.
// Whatever stands where the file or its journals go and is not a file (a folder, a pipe, a link
// that leads nowhere) is moved aside the same way; where nothing can be moved or written, what is
// on file is still read, through a read-only connection.
class LocalStore {
 public:
  using Value = nlohmann::json;

  // <storage folder>/<name>.sqlite. The name is letters, digits, '-' and '_' only
  // (std::invalid_argument otherwise).
  static std::shared_ptr<LocalStore> open(const std::string& name);
  static std::shared_ptr<LocalStore> openFile(const std::filesystem::path& file);

  // Flushes what is pending.
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const std::filesystem::path& path() const { return _path; }
  // Whether values reach the file. ReadOnly: what is on file was read, and nothing more is written
  // (a folder or a file that cannot be written); MemoryOnly: no file could be opened at all.
  enum class Keeping { Writable, ReadOnly, MemoryOnly };
  Keeping keeping() const { return !_db ? Keeping::MemoryOnly : _readOnly ? Keeping::ReadOnly : Keeping::Writable; }
  // Why values are not kept, for the owner to tell the user once; empty while they are.
  const std::string& problem() const { return _problem; }
  // False when no file could be opened: values then live in memory only.
  bool isPersistent() const { return _db != nullptr; }

  bool has(const std::string& key) const;
  // Null when the key is absent.
  const Value* get(const std::string& key) const;
  void set(const std::string& key, Value value);
  void remove(const std::string& key);

  // Changes one element of the list under key. False, and nothing changes, unless key holds a
  // list and index is inside it (insertElement: up to its size).
  bool setElement(const std::string& key, std::size_t index, Value value);
  bool insertElement(const std::string& key, std::size_t index, Value value);
  bool eraseElement(const std::string& key, std::size_t index);
  // Moves the elements of the list under key out, for a caller that keeps them itself: each
  // stays on file and reads as null here until it is set again. Null when key holds no list.
  std::optional<Value> takeElements(const std::string& key);

  // Writes every change since the last flush in one transaction. On failure logs a line, keeps
  // the changes pending and returns false; a file the write finds damaged is set aside.
  bool flush();
  // For an owner that found a stored value it cannot use: the file goes aside as it is and a
  // fresh one takes the values held here. False, and nothing changes, when there is no file or it
  // cannot be moved.
  bool setAside(const std::string& why);
  // Counts the fresh files started since opening. A list handed over by takeElements is not in a
  // fresh file: its owner sees the count change and sets the list again.
  std::uint64_t generation() const { return _generation; }
  // Flushes and releases the file; the host calls it when the app closes. Values stay readable.
  void close();

  // Where damaged files are moved to: <file>.damaged-<UTC time>[-n].
  static std::filesystem::path asideName(const std::filesystem::path& file);

  explicit LocalStore(std::filesystem::path file);

 private:
  struct Slot {
    Value value;
    bool present = true;
    bool dirty = false;
    // 0 one whole value, 1 a list element by element; the row of each element (of the whole
    // value), 0 where the next flush writes one.
    int kind = 0;
    std::vector<std::int64_t> itemIds;
    // Rows the next flush deletes.
    std::vector<std::int64_t> dropped;
    // The elements were moved out by takeElements.
    bool handedOver = false;
  };

  static void rewriteAll(Slot& slot);
  Slot* listSlot(const std::string& key);
  enum class ReadResult { Ok, Damaged, Failed };
  bool createFile(std::string& why);
  ReadResult checkTables(std::string& why);
  ReadResult quickCheck(std::string& why);
  ReadResult openExisting(std::map<std::string, Slot>& into, std::string& why);
  ReadResult readAll(std::map<std::string, Slot>& into, std::string& why);
  bool moveAside(const std::string& why);
  bool clearObstacles(std::string& why);
  ReadResult openReadOnly(std::map<std::string, Slot>& into, std::string& why);
  ReadResult readOpened(std::map<std::string, Slot>& into, std::string& why);
  void keepInMemory(const std::string& why);
  bool startAfresh(const std::string& why);
  bool writePending(std::string& why, int& code);
  bool writeSlot(const std::string& key, Slot& slot, std::vector<std::int64_t>& newIds, std::string& why);
  bool exec(const char* sql, std::string& why);
  void closeDatabase();

  std::filesystem::path _path;
  sqlite3* _db = nullptr;
  bool _readOnly = false;
  std::string _problem;
  std::map<std::string, Slot> _slots;
  std::uint64_t _generation = 0;
};

}  // namespace rt
