/*
 * Checks rt::LocalStore both through its own calls and by reading or altering its SQLite file from
 * outside. Many tests write with one store, let its destructor close the file, then open a second
 * store, so that the values compared come from disk and not from memory. That order matters
 * wherever raw bytes or SQL touch the file, as changes still in a journal or in memory would be
 * missed. Later tests damage the file, block its path or kill a writing process, and check what
 * survives, what is moved aside and what is reported.
 */
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/store/LocalStore.hpp"
#include "tests/unit/runtime/store/local/ReadOnlyFolder.hpp"
#include "tests/unit/runtime/store/local/StoreFixture.hpp"

using Value = rt::LocalStore::Value;

namespace {

// Byte i is seed + 7 * i modulo 256, so bytes(3, 1) is 1, 8, 15. The same arguments give the same
// content, which lets a test rebuild an expected value; another seed of the same length differs
// from the first byte on.
Value bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return Value::binary(std::move(b));
}

// Puts bytes in place without going through the store. A failed ASSERT returns from this helper
// only, so the calling test runs on with the failure recorded.
void writeRaw(const std::filesystem::path& path, const std::vector<std::uint8_t>& b) {
  ASSERT_TRUE(rt::files::writeFileAtomic(path, b));
}

}  // namespace

TEST_F(StoreTest, EveryKindOfValueComesBackFromTheFile) {
  // Mixes binaries of different sizes, an empty one, one with a subtype and some nested inside
  // lists, so that binaries are put back at the right place at different depths.
  const Value record = {{"text", "Grandma"}, {"n", 42}, {"real", 1.5e12}, {"none", nullptr},
                        {"list", {1, "two", {{"three", 3}}}}, {"bytes", bytes(70000, 3)},
                        {"empty", Value::binary({})}, {"tagged", Value::binary({1, 2, 3, 4, 5, 6, 7, 8}, 42)},
                        {"nested", Value::array({bytes(10, 1), Value::array({bytes(8, 2)})})}};
  {
    auto store = rt::LocalStore::open("Quillaby");
    ASSERT_TRUE(store->isPersistent());
    EXPECT_EQ(store->path(), file());
    store->set("userName", "mum@example.org");
    store->set("count", -7);
    store->set("photo", bytes(300000, 8));
    store->set("record", record);
    store->set("sessions", Value::array({record, bytes(3, 1), Value::array()}));
    store->set("gone", "soon");
    // Flushing first puts "gone" on file, so the removal below has something there to delete;
    // otherwise the two could cancel out in memory.
    ASSERT_TRUE(store->flush());
    store->remove("gone");
    EXPECT_FALSE(store->has("gone"));
  }  // closing writes the removal
  auto store = rt::LocalStore::open("Quillaby");
  ASSERT_NE(store->get("userName"), nullptr);
  EXPECT_EQ(*store->get("userName"), "mum@example.org");
  EXPECT_EQ(*store->get("count"), -7);
  EXPECT_EQ(*store->get("photo"), bytes(300000, 8));
  EXPECT_EQ(store->get("record")->at("tagged").get_binary().subtype(), 42u);
  EXPECT_EQ(*store->get("record"), record);
  EXPECT_EQ(*store->get("sessions"), Value::array({record, bytes(3, 1), Value::array()}));
  // A removed key and one never set look the same to the caller: a null pointer.
  EXPECT_EQ(store->get("gone"), nullptr);
  EXPECT_EQ(store->get("never"), nullptr);
}

TEST_F(StoreTest, FileAndJournalAreTheUsersOnly) {
  auto store = rt::LocalStore::open("Quillaby");
  store->set("k", bytes(100000, 9));
  // The store stays open during the checks, because SQLite normally deletes the -wal file when the
  // last connection closes.
  ASSERT_TRUE(store->flush());
  for (const char* suffix : {"", "-wal"}) {
    std::filesystem::path p = file();
    p += suffix;
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

TEST_F(StoreTest, NamesThatCouldLeaveTheFolderAreRefused) {
  // Besides path separators, an empty name, a dot and a space are refused too, each with an
  // exception and not with a memory store.
  for (const char* bad : {"", "../x", "a/b", "x.sqlite", "a b"}) {
    EXPECT_THROW(rt::LocalStore::open(bad), std::invalid_argument) << bad;
  }
}

// Whatever a new whole list changes, the list read back is the list flushed.
TEST_F(StoreTest, ListChangesOfEveryShapeReadBackExactly) {
  const Value a = {{"id", 1}, {"b", bytes(5000, 1)}}, b = {{"id", 2}, {"b", bytes(5000, 2)}},
              c = {{"id", 3}, {"b", bytes(5000, 3)}}, d = {{"id", 4}, {"b", bytes(5000, 4)}},
              e = {{"id", 5}, {"b", bytes(5000, 5)}};
  // Each step is written over the result of the one before, so the order of the entries is part of
  // the test: the second entry, for example, tests going from a, b, c, d to b, c, d, e.
  const std::vector<Value> steps = {
      Value::array({a, b, c, d}),  // first write
      Value::array({b, c, d, e}),  // oldest dropped, one appended
      Value::array({b, d, e}),     // one removed from the middle
      Value::array({b, a, e}),     // one replaced in place
      Value::array({e, a, b}),     // reordered
      Value::array({e, e, e}),     // equal elements
      Value::array({e}),
      Value::array(),
      Value("no longer a list"),
      Value::array({c, a}),
  };
  // The file is not reset between rounds. The writing store is closed at the inner brace, so the
  // second store has to read the list from disk.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    {
      auto store = rt::LocalStore::open("Quillaby");
      store->set("sessions", steps[i]);
      if (i % 2) store->set("sessions", steps[i]);  // set twice before one flush
      ASSERT_TRUE(store->flush());
    }
    auto store = rt::LocalStore::open("Quillaby");
    ASSERT_NE(store->get("sessions"), nullptr);
    EXPECT_EQ(*store->get("sessions"), steps[i]) << "step " << i;
  }
  // No element row outlives its list.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM store_items", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The last step is the list c, a, hence two rows. Earlier steps had up to four elements, and a
  // row left behind by one of them would raise the count.
  EXPECT_EQ(sqlite3_column_int(st, 0), 2);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Element changes write the elements given and no others: every other element keeps its row.
TEST_F(StoreTest, ElementChangesWriteOnlyThoseElements) {
  const Value a = {{"id", 1}, {"b", bytes(5000, 1)}}, b = {{"id", 2}, {"b", bytes(5000, 2)}},
              c = {{"id", 3}, {"b", bytes(5000, 3)}}, x = {{"id", 9}, {"b", bytes(7000, 9)}};
  enum Op { Set, Insert, Erase };
  struct Case {
    const char* what;
    Op op;
    std::size_t index;
    Value after;
    // For "insert in front" this is -1, 0, 1, 2: the first row must be new, and the second must be
    // the row that a had before, at place 0.
    std::vector<int> keptFrom;  // for each element after, its place before, or -1 when written anew
  };
  const Case cases[] = {
      {"replace the middle", Set, 1, Value::array({a, x, c}), {0, -1, 2}},
      {"insert in front", Insert, 0, Value::array({x, a, b, c}), {-1, 0, 1, 2}},
      {"append", Insert, 3, Value::array({a, b, c, x}), {0, 1, 2, -1}},
      {"erase the first", Erase, 0, Value::array({b, c}), {1, 2}},
      {"erase the last", Erase, 2, Value::array({a, b}), {0, 1}},
  };
  for (const auto& c0 : cases) {
    SCOPED_TRACE(c0.what);
    // Starting without a file gives each case the same list a, b, c.
    std::filesystem::remove(file());
    { rt::LocalStore::open("Quillaby")->set("sessions", Value::array({a, b, c})); }
    // Read while no store is open, so the rows are those the closing store left on file.
    const auto before = itemRows(file());
    ASSERT_EQ(before.size(), 3u);
    {
      // There is no flush here; the change reaches the file when this store closes at the end of
      // the block.
      auto store = rt::LocalStore::open("Quillaby");
      bool done = c0.op == Set ? store->setElement("sessions", c0.index, x)
                  : c0.op == Insert ? store->insertElement("sessions", c0.index, x)
                                    : store->eraseElement("sessions", c0.index);
      ASSERT_TRUE(done);
      // The list in memory must already show the change, before anything is read back.
      EXPECT_EQ(*store->get("sessions"), c0.after);
    }
    EXPECT_EQ(*rt::LocalStore::open("Quillaby")->get("sessions"), c0.after);
    const auto rows = itemRows(file());
    ASSERT_EQ(rows.size(), c0.keptFrom.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (c0.keptFrom[i] >= 0) {
        EXPECT_EQ(rows[i], before[static_cast<std::size_t>(c0.keptFrom[i])]) << "element " << i;
      } else {
        // A new element must not take over a row that was there before, not even the row of the
        // element it replaces.
        EXPECT_EQ(std::count(before.begin(), before.end(), rows[i]), 0) << "element " << i;
      }
    }
  }
  // Out of range or not a list: refused, nothing changes.
  auto store = rt::LocalStore::open("Quillaby");
  store->set("userName", "mum");
  // The last case left a and b, so size() is 2. Index 2 is out of range for setting and erasing,
  // while inserting at 2 would append, so the first refused insert is at 3.
  const Value list = *store->get("sessions");
  EXPECT_FALSE(store->setElement("sessions", list.size(), x));
  EXPECT_FALSE(store->insertElement("sessions", list.size() + 1, x));
  EXPECT_FALSE(store->eraseElement("sessions", list.size()));
  EXPECT_FALSE(store->insertElement("userName", 0, x));
  EXPECT_FALSE(store->eraseElement("never", 0));
  EXPECT_EQ(*store->get("sessions"), list);
  EXPECT_EQ(*store->get("userName"), "mum");
}

// Elements moved out to their owner stay on file; one not flushed yet is still written.
TEST_F(StoreTest, TakenElementsStayOnFile) {
  const Value a = {{"id", 1}, {"b", bytes(5000, 1)}}, b = {{"id", 2}, {"b", bytes(5000, 2)}},
              x = {{"id", 9}, {"b", bytes(7000, 9)}};
  { rt::LocalStore::open("Quillaby")->set("sessions", Value::array({a, b})); }
  {
    auto store = rt::LocalStore::open("Quillaby");
    // Left unflushed on purpose for the next calls: a and b are on file, x is so far only in
    // memory.
    ASSERT_TRUE(store->insertElement("sessions", 2, x));
    EXPECT_EQ(store->takeElements("sessions"), Value::array({a, b, x}));
    // Taking leaves null in place of the elements already on file, but x stays because it still
    // has to be written. The list keeps its length, so indexes remain valid.
    EXPECT_EQ(*store->get("sessions"), Value::array({nullptr, nullptr, x}));
    EXPECT_EQ(store->takeElements("never"), std::nullopt);
    // Replaces the first placeholder. The second is left alone, and b reads back at index 1 below,
    // which shows that a null placeholder is not written over the stored element.
    ASSERT_TRUE(store->setElement("sessions", 0, b));
  }
  EXPECT_EQ(*rt::LocalStore::open("Quillaby")->get("sessions"), Value::array({b, b, x}));
}

// Each file is judged before anything is written to it: what it held goes aside byte for byte,
// whatever read whole goes on in a fresh file.
TEST_F(StoreTest, DamagedFilesAreMovedAsideUntouched) {
  const Value photo = bytes(200000, 1);
  // Writes a healthy file with a string, a large binary and a list of two. The local store closes
  // on return, so the caller can then alter the file itself.
  auto sound = [&](const std::filesystem::path& p) {
    auto s = rt::LocalStore::openFile(p);
    s->set("userName", "mum");
    s->set("photo", photo);
    s->set("sessions", Value::array({{{"id", 1}, {"b", bytes(900, 2)}}, {{"id", 2}, {"b", bytes(900, 3)}}}));
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    Value kept;  // what the fresh file holds
  };
  const Case cases[] = {
      {"not a database",
       [](const std::filesystem::path& p) {
         std::vector<std::uint8_t> junk(9000);
         // The first byte is 5, while a SQLite file begins with the text "SQLite format 3".
         for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 31 + 5);
         writeRaw(p, junk);
       },
       Value::object()},
      {"cut in half",
       [](const std::filesystem::path& p) {
         {
           auto s = rt::LocalStore::openFile(p);
           // Forty values of 20,000 bytes make about 800,000 bytes of content, so cutting the file
           // in half removes pages that are in use.
           for (int i = 0; i < 40; ++i) s->set("k" + std::to_string(i), bytes(20000, static_cast<std::uint8_t>(i)));
         }
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       },
       Value::object()},
      {"header overwritten",
       [&](const std::filesystem::path& p) {
         sound(p);
         auto b = *rt::files::readFile(p);
         // The SQLite header is 100 bytes long and its first 16 are the format text. Those stay,
         // so the file still looks like a database while its page size and other fields are
         // nonsense.
         for (std::size_t i = 16; i < 100; ++i) b[i] = 0xEE;
         writeRaw(p, b);
       },
       Value::object()},
      {"empty file", [](const std::filesystem::path& p) { writeRaw(p, {}); }, Value::object()},
      {"one byte", [](const std::filesystem::path& p) { writeRaw(p, {'S'}); }, Value::object()},
      {"a table missing",
       [&](const std::filesystem::path& p) {
         sound(p);
         // The result is still a valid SQLite file; only the tables the store expects are
         // incomplete. The same goes for the renamed column below.
         runSql(p, "DROP TABLE store_blobs");
       },
       Value::object()},
      {"a column renamed",
       [&](const std::filesystem::path& p) {
         sound(p);
         runSql(p, "ALTER TABLE store_items RENAME COLUMN value TO v");
       },
       Value::object()},
      {"free page count off by one",
       [&](const std::filesystem::path& p) {
         sound(p);
         {
           auto s = rt::LocalStore::openFile(p);
           // Flushed first so that the value takes up pages; the removal, written on closing, then
           // frees them and makes the free page count more than zero.
           s->set("gone", bytes(300000, 4));
           ASSERT_TRUE(s->flush());
           s->remove("gone");
         }
         auto b = *rt::files::readFile(p);
         ASSERT_GT(b[39], 0) << "the file has free pages";
         // Bytes 36 to 39 of the header hold the free page count, highest byte first. Flipping the
         // lowest bit changes it by one, for example 72 to 73. The stored values themselves are
         // untouched, so they must be recovered.
         b[39] ^= 1;
         writeRaw(p, b);
       },
       {{"userName", "mum"}, {"photo", photo}}},
      {"a value nested 100,000 deep",
       [&](const std::filesystem::path& p) {
         sound(p);
         std::vector<std::uint8_t> deep(100000, 0x81);  // a list of one, 100,000 times over "a"
         deep.insert(deep.end(), {0x61, 'a'});
         // Only userName is hit, so photo must still be recovered. Decoding must also survive the
         // depth, where one stack frame per level could run out of stack.
         runSql(p, "UPDATE store_items SET value = " + blobLiteral(deep) + " WHERE key = 'userName'");
       },
       {{"photo", photo}}},
      {"an element listed twice",
       [&](const std::filesystem::path& p) {
         sound(p);
         auto rows = itemRows(p);
         ASSERT_EQ(rows.size(), 2u);
         // The items column names the rows of a list in order. Rows r0, r1 become r0, r1, r0, and
         // the expected list has two elements: the repeat is dropped.
         rows.push_back(rows[0]);
         runSql(p, "UPDATE store_values SET items = " + blobLiteral(Value::to_cbor(Value(rows))) + " WHERE key = 'sessions'");
       },
       {{"userName", "mum"}, {"photo", photo}, {"sessions", Value::array({{{"id", 1}, {"b", bytes(900, 2)}}, {{"id", 2}, {"b", bytes(900, 3)}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    c.damage(file());
    // With no journal left, the main file holds everything, so the bytes read next are the
    // complete state before opening.
    ASSERT_FALSE(std::filesystem::exists(file().string() + "-wal"));
    auto before = *rt::files::readFile(file());
    rt::LogCapture logs;
    auto store = rt::LocalStore::open("Quillaby");
    EXPECT_TRUE(store->isPersistent());
    EXPECT_TRUE(logs.contains("is damaged")) << c.name;
    // Exactly one file must have been set aside; its path must also appear in the log, so that the
    // user can find it.
    auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*rt::files::readFile(aside[0]), before) << "the damaged file is kept as it was";
    EXPECT_TRUE(logs.contains(aside[0].string()));
    // The kept object names the keys that must survive. Other keys are not looked at, so an empty
    // object asks for nothing to be recovered.
    for (const auto& [key, value] : c.kept.items()) {
      ASSERT_NE(store->get(key), nullptr) << key;
      EXPECT_EQ(*store->get(key), value) << key;
    }
    // The new file works and holds what was kept.
    store->set("userName", "dad");
    ASSERT_TRUE(store->flush());
    store.reset();
    // This opens the fresh file. The count of files set aside is still one afterwards, so the
    // fresh file was not judged damaged in its turn.
    store = rt::LocalStore::open("Quillaby");
    EXPECT_EQ(*store->get("userName"), "dad");
    for (const auto& [key, value] : c.kept.items()) {
      // userName was overwritten with "dad" above, so its recovered value no longer applies.
      if (key != "userName") {
        EXPECT_EQ(*store->get(key), value) << key;
      }
    }
    store.reset();
    EXPECT_EQ(asideFiles().size(), 1u);
    EXPECT_EQ(*rt::files::readFile(aside[0]), before) << "nothing is added to the file set aside";
  }
}

// Damage inside a sound database: the element it hits is skipped, the rest kept, the file kept aside.
TEST_F(StoreTest, UnreadableElementsAreSkippedAndTheRestKept) {
  const Value good1 = {{"id", 1}, {"b", bytes(9, 1)}}, good2 = {{"id", 2}, {"b", bytes(9, 2)}};
  // The only element with two binaries, so it alone has a second row in store_blobs.
  const Value middle = {{"id", 99}, {"b", bytes(9, 3)}, {"c", bytes(9, 4)}};
  // Each statement hits the middle element, whose row has the second lowest id. They spoil its
  // value, delete its last binary, renumber a binary and delete its row. The third finds it by n =
  // 1: numbering starts at 0, so only an element with two binaries has that number.
  const char* const damages[] = {
      "UPDATE store_items SET value = x'bf61' WHERE id = (SELECT id FROM store_items ORDER BY id LIMIT 1 OFFSET 1)",
      "DELETE FROM store_blobs WHERE id = (SELECT MAX(id) FROM store_blobs WHERE item = "
      "(SELECT id FROM store_items ORDER BY id LIMIT 1 OFFSET 1))",
      "UPDATE store_blobs SET n = 7 WHERE n = 1",
      "DELETE FROM store_items WHERE id = (SELECT id FROM store_items ORDER BY id LIMIT 1 OFFSET 1)",
  };
  for (const char* damage : damages) {
    SCOPED_TRACE(damage);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
      auto store = rt::LocalStore::open("Quillaby");
      store->set("sessions", Value::array({good1, middle, good2}));
      store->set("userName", "kid");
    }
    // Exactly one row must change; with none the file would still be sound, and with more the good
    // elements could be hit as well.
    ASSERT_EQ(runSql(file(), damage), 1);

    rt::LogCapture logs;
    {
      auto store = rt::LocalStore::open("Quillaby");
      EXPECT_TRUE(logs.contains("skipped an element of sessions"));
      // The gap closes: the list has two elements, with no null in the middle.
      EXPECT_EQ(*store->get("sessions"), Value::array({good1, good2}));
      EXPECT_EQ(*store->get("userName"), "kid");
      EXPECT_EQ(asideFiles().size(), 1u) << "the file with the unreadable element is kept aside";
    }
    // What was readable now stands in the new file.
    EXPECT_EQ(*rt::LocalStore::open("Quillaby")->get("sessions"), Value::array({good1, good2}));
  }
}

TEST_F(StoreTest, AFileThatCannotBeMadeLeavesAMemoryStore) {
  // A regular file stands where the path needs a folder, so nothing can be created beneath it.
  rt::files::writeFileAtomic(dir / "blocker", std::vector<std::uint8_t>{1});
  rt::LogCapture logs;
  auto store = rt::LocalStore::openFile(dir / "blocker" / "Quillaby.sqlite");
  EXPECT_FALSE(store->isPersistent());
  EXPECT_TRUE(logs.contains("kept in memory only"));
  store->set("userName", "mum");
  EXPECT_EQ(*store->get("userName"), "mum");
  // A memory store accepts and returns values, but flush() has to say that nothing was kept on
  // file.
  EXPECT_FALSE(store->flush());
  EXPECT_TRUE(asideFiles().empty());
}

// Whatever stands where the file or a journal goes is moved aside and the store goes on in a
// fresh file; where nothing can be moved or written, what is on file is still read and the owner
// hears why nothing more is kept.
TEST_F(StoreTest, ABlockedPathIsMovedAsideOrReadAsItStands) {
  namespace fs = std::filesystem;
  using Keeping = rt::LocalStore::Keeping;
  struct Case {
    const char* name;
    bool saved;                                   // a store with a value is on file first
    std::function<void(const fs::path&)> block;   // given the file's path
    bool readOnlyFolder;
    Keeping keeping;
    // Null means that nothing may be moved aside.
    const char* aside;                            // what is found moved aside, if anything
  };
  // The folder is not empty, so it cannot be removed like an empty one or replaced by a rename.
  auto folder = [](const fs::path& at) { fs::create_directories(at / "inside"); };
  const std::vector<Case> cases = {
      {"a folder", false, folder, false, Keeping::Writable, ".damaged-"},
      {"a pipe", false, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false, Keeping::Writable, ".damaged-"},
      {"a link that leads nowhere", false, [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone", at); }, false,
       Keeping::Writable, ".damaged-"},
      {"a loop of links", false,
       [](const fs::path& at) {
         fs::create_symlink(at.parent_path() / "other", at);
         fs::create_symlink(at, at.parent_path() / "other");
       },
       false, Keeping::Writable, ".damaged-"},
      {"a -wal that is a folder", true, [&](const fs::path& at) { folder(at.string() + "-wal"); }, false, Keeping::Writable,
       "-wal.damaged-"},
      {"a read-only folder", true, [](const fs::path&) {}, true, Keeping::ReadOnly, nullptr},
      {"a read-only folder and a -wal that is a folder", true, [&](const fs::path& at) { folder(at.string() + "-wal"); }, true,
       Keeping::ReadOnly, nullptr},
      {"a read-only folder and no file", false, [](const fs::path&) {}, true, Keeping::MemoryOnly, nullptr},
      {"a read-only folder with a folder in the way", false, folder, true, Keeping::MemoryOnly, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary store closes at the end of this statement, so "mum" is on file and the
    // journal's name is free before the path is blocked.
    if (c.saved) rt::LocalStore::open("Quillaby")->set("userName", "mum");
    c.block(file());
    std::optional<ReadOnlyFolder> readOnly;
    // Made read-only after the blocking step, which still has to create things in the folder.
    if (c.readOnlyFolder) readOnly.emplace(dir);
    rt::LogCapture logs;
    auto store = rt::LocalStore::open("Quillaby");
    EXPECT_EQ(store->keeping(), c.keeping);
    // problem() is empty exactly when the store is writable, so both read-only and memory stores
    // must give a reason.
    EXPECT_EQ(store->problem().empty(), c.keeping == Keeping::Writable) << store->problem();
    if (c.saved) {
      ASSERT_NE(store->get("userName"), nullptr) << "what is on file is read";
      EXPECT_EQ(*store->get("userName"), "mum");
    }
    store->set("userName", "dad");
    EXPECT_EQ(store->flush(), c.keeping == Keeping::Writable);
    EXPECT_EQ(*store->get("userName"), "dad") << "the change is kept in memory at least";
    store.reset();
    // Ends the read-only state so that the store opened below can write and the next round can
    // clear the folder.
    readOnly.reset();
    int moved = 0;
    // Testing c.aside first keeps a null pointer out of find().
    for (auto& e : fs::directory_iterator(dir)) moved += c.aside && e.path().filename().string().find(c.aside) != std::string::npos;
    EXPECT_EQ(moved, c.aside ? 1 : 0);
    // After a memory-only run there is no value on file to compare. A writable store kept "dad"; a
    // read-only one leaves "mum", because the change lived in memory only.
    if (c.keeping != Keeping::MemoryOnly) {
      EXPECT_EQ(*rt::LocalStore::open("Quillaby")->get("userName"), c.keeping == Keeping::Writable ? "dad" : "mum");
    }
  }
}

// A child flushes two keys that always hold the same value, and is killed at random moments. The
// file must always open with both keys equal: one flush is one transaction.
TEST_F(StoreTest, KilledAtAnyMomentTheStoreHoldsOneWholeFlush) {
  // The fixed seed repeats the same delays in each run, though where the child is when the signal
  // arrives still varies.
  std::mt19937 rng(12345);
  std::int64_t last = -1;
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      auto store = rt::LocalStore::open("Quillaby");
      // Carries on from the number on file, so n keeps rising across rounds and the parent can
      // notice a lost flush.
      std::int64_t n = store->has("a") ? (*store->get("a"))["n"].get<std::int64_t>() : 0;
      // The loop has no end, so the child cannot fall through into the parent's checks or the rest
      // of the test program.
      for (;;) {
        ++n;
        // Size and content both follow from n, so the parent can rebuild the value from n alone.
        // For n = 8 it is 50,000 bytes starting with 8; sizes run from 20,000 to 200,000.
        Value v = {{"n", n}, {"b", bytes(static_cast<std::size_t>(20000 + (n % 7) * 30000), static_cast<std::uint8_t>(n))}};
        store->set("a", v);
        store->set("list", Value::array({v, n, v}));
        store->set("b", v);
        store->flush();
      }
    }
    // Waits 2 to 40 ms, so the signal can land before the first flush, during one or between two.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 40000)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child must have been ended by a signal; an exit of its own would mean that it failed
    // earlier.
    ASSERT_TRUE(WIFSIGNALED(status));

    rt::LogCapture logs;
    // The child has been reaped, so its locks on the file are gone. Opening has to cope with
    // whatever journal it left.
    auto store = rt::LocalStore::open("Quillaby");
    EXPECT_FALSE(logs.contains("damaged")) << "round " << round;
    // Killed before any flush was complete: then "b" must be missing too, as both keys belong to
    // the same transaction.
    if (!store->has("a")) {
      EXPECT_FALSE(store->has("b"));
      continue;
    }
    const Value& a = *store->get("a");
    std::int64_t n = a["n"].get<std::int64_t>();
    EXPECT_EQ(a["b"], bytes(static_cast<std::size_t>(20000 + (n % 7) * 30000), static_cast<std::uint8_t>(n)));
    ASSERT_NE(store->get("b"), nullptr);
    EXPECT_EQ(*store->get("b"), a) << "round " << round;
    EXPECT_EQ(*store->get("list"), Value::array({a, n, a})) << "round " << round;
    // Equal is allowed: a child killed before completing a flush leaves the number of the round
    // before.
    EXPECT_GE(n, last) << "a flush once made is never lost";
    last = n;
  }
  // Without this the test would pass even if each round had ended before a first flush.
  EXPECT_GT(last, 0) << "the child got to flush at all";
}
