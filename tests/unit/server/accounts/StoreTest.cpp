#include <sqlite3.h>
#include <sys/stat.h>

#include <tuple>

#include "ServerFixture.hpp"
#include "server/AddressGroup.hpp"
#include "server/Email.hpp"
#include "server/MemoryLedger.hpp"
#include "server/Passwords.hpp"
#include "server/PostgresAccountStore.hpp"

namespace {

// Returns nothing because ASSERT_EQ needs a void function; a failure leaves this helper but not
// the test that called it.
void sql(sqlite3* db, const std::string& statement) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// Gives 0 when the file is missing, which can't be mistaken for the 0600 the test expects.
unsigned mode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A file as the first server left it: e-mails byte for byte, "Mum" three times over.
TEST(SqliteStore, FoldsAccountsThatDifferOnlyInCaseOrSpacesKeepingTheEarliest) {
  TempDir dir;
  const fs::path file = dir.path / "accounts.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sql(db,
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,"
      " created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
  const std::vector<std::pair<std::string, long>> rows{
      {" mum@example.com", 300}, {"Mum@example.com", 100}, {"dad@example.com", 150}, {"mum@example.com", 200}, {"bad\r\n@x.org", 400}};
  for (const auto& [email, at] : rows) {
    sql(db, "INSERT INTO accounts (email, password_hash, created_at) VALUES ('" + email + "', '" +
                accounts::passwords::hash("pw of " + email) + "', " + std::to_string(at) + ")");
  }
  sqlite3_close(db);

  std::vector<std::string> log;
  {
    accounts::SqliteAccountStore store(file.string(), [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(store.exists("mum@example.com"));
    EXPECT_TRUE(store.exists("dad@example.com"));
    auto hash = store.passwordHash(accounts::email::parse(" MUM@example.com")->key);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(accounts::passwords::verify(*hash, "pw of Mum@example.com"));
    EXPECT_FALSE(store.add("MUM@EXAMPLE.COM", "mum@example.com", "h"));
  }
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("5 accounts, 2 folded"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("1 with e-mails that are now refused"), std::string::npos) << log[0];
  EXPECT_EQ(log[0].find('@'), std::string::npos) << "no address in the log";

  // The earliest spelling stays; the later two are set aside, not lost; a second start changes nothing.
  accounts::SqliteAccountStore again(file.string(), [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(log.size(), 1u);
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  auto column = [&](const char* query) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query, -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
  };
  EXPECT_EQ(column("SELECT email FROM accounts ORDER BY id"), (std::vector<std::string>{"Mum@example.com", "dad@example.com", "bad\r\n@x.org"}));
  EXPECT_EQ(column("SELECT email FROM folded_accounts ORDER BY id"), (std::vector<std::string>{" mum@example.com", "mum@example.com"}));
  sqlite3_close(db);
}

TEST(SqliteStore, MakesTheFileAndItsJournalsPrivateAtEveryStart) {
  TempDir dir;
  const fs::path file = dir.path / "accounts.db";
  auto quiet = [](const std::string&) {};
  { accounts::SqliteAccountStore first(file.string(), quiet); }
  // As a copy, a restore or a careless umask might leave them; the journals as a crashed server would.
  std::ofstream(file.string() + "-wal").flush();
  std::ofstream(file.string() + "-shm").flush();
  // Set explicitly, since the modes of newly made files depend on the umask of whoever runs the
  // tests.
  for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(::chmod((file.string() + suffix).c_str(), 0644), 0);
  accounts::SqliteAccountStore store(file.string(), quiet);
  EXPECT_TRUE(store.add("a@x.org", "a@x.org", "h"));
  // Checked while the store is still open, because SQLite normally removes both journals when the
  // last connection closes.
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(file.string() + suffix), 0600u) << suffix;
}

// Look-alikes of one address fold to its key; what nobody can type or see, or what is no address, is
// refused.
TEST(Email, LookAlikesFoldToOneKeyAndInvisibleCharactersAreRefused) {
  using accounts::email::Refusal;
  const std::string key = "mum@example.org";
  const std::vector<std::pair<std::string, std::string>> folded{
      {"Mum@Example.ORG", key},
      {"  mum@example.org ", key},
      {"mum@example.org\xc2\xa0", key},                  // a no-break space pasted after it
      {"\xe3\x80\x80mum@example.org", key},              // an ideographic space before it
      {"mum@EXAMPLE.org\xe2\x80\x83", key},              // an em space
      {"Mum@xn--bcher-kva.example", "mum@xn--bcher-kva.example"},
      {"Mum@b\xc3\xbc" "cher.example", "mum@xn--bcher-kva.example"},         // the IDN and its punycode
      {"Mum@B\xc3\x9c" "CHER.example", "mum@xn--bcher-kva.example"},
      {"\xc3\xa9lise@x.org", "\xc3\xa9lise@x.org"},      // composed
      {"e\xcc\x81lise@x.org", "\xc3\xa9lise@x.org"},     // decomposed: the same
      {"\xc3\x89lise@x.org", "\xc3\x89lise@x.org"},      // only ASCII letters fold
  };
  for (const auto& [typed, expected] : folded) {
    auto a = accounts::email::parse(typed);
    ASSERT_TRUE(a) << typed;
    EXPECT_EQ(a->key, expected) << typed;
  }
  EXPECT_EQ(accounts::email::parse("e\xcc\x81lise@x.org")->text, "\xc3\xa9lise@x.org") << "kept in NFC";
  EXPECT_EQ(accounts::email::parse(" Mum@x.org\xc2\xa0")->text, "Mum@x.org") << "kept without the spaces, case as typed";

  const std::vector<std::pair<std::string, Refusal>> refused{
      {"mum\xe2\x80\x8b@example.org", Refusal::Characters},   // zero-width space
      {"\xef\xbb\xbfmum@example.org", Refusal::Characters},   // byte-order mark
      {"mu\xc2\xadm@example.org", Refusal::Characters},       // soft hyphen
      {"mum@\xe2\x80\xae" "gro.elpmaxe", Refusal::Characters}, // right-to-left override
      {"mum@exa\xe2\x81\xa6mple.org", Refusal::Characters},   // left-to-right isolate
      {"mu m@example.org", Refusal::Characters},              // a space inside
      {"mu\xc2\xa0m@example.org", Refusal::Characters},       // a no-break space inside
      {"mum\xcd\x8f@example.org", Refusal::Characters},       // combining grapheme joiner
      {"mum\xee\x80\x80@example.org", Refusal::Characters},   // private use
      {"tab\there@x.org", Refusal::Characters},
      {"c1\xc2\x85@x.org", Refusal::Characters},
      {"\xc3\x28@x.org", Refusal::Characters},
      {"\xed\xa0\x80@x.org", Refusal::Characters},
      {"<script>", Refusal::Syntax},
      {"", Refusal::Syntax},
      {"   ", Refusal::Syntax},
      {"@example.org", Refusal::Syntax},
      {"mum@", Refusal::Syntax},
      {"mum@localhost", Refusal::Syntax},
      {"mum@@example.org", Refusal::Syntax},
      {"a@b@example.org", Refusal::Syntax},
      {"mum@example.org.", Refusal::Syntax},
      {"mum@exa_mple.org", Refusal::Syntax},
      {"mum@example..org", Refusal::Syntax},
      {std::string(65, 'a') + "@x.org", Refusal::Syntax},
  };
  for (const auto& [typed, why] : refused) {
    Refusal got = Refusal::None;
    EXPECT_FALSE(accounts::email::parse(typed, &got)) << typed;
    EXPECT_EQ(got, why) << typed;
  }
}

TEST(AddressGroup, IPv4ByAddressIPv6ByItsPrefix) {
  const std::vector<std::tuple<std::string, int, std::string>> cases{
      {"10.1.2.3", 64, "10.1.2.3"},
      {"::ffff:10.1.2.3", 64, "10.1.2.3"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64, "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", 64, "2001:db8:1:2::/64"},
      {"2001:DB8:1:2:ffff::", 64, "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", 64, "2001:db8:1:3::/64"},
      {"2001:db8:1:2:aaaa::1", 56, "2001:db8:1::/56"},
      {"2001:db8:1:2:aaaa::1", 128, "2001:db8:1:2:aaaa::1/128"},
      {"not an address", 64, "not an address"},
  };
  for (const auto& [address, bits, group] : cases) EXPECT_EQ(accounts::addressGroup(address, bits), group) << address << "/" << bits;
}

TEST(MemoryLedger, KeepsWhatHoldsAGuesserBackWhileAFloodOfNewKeysComesAndGoes) {
  const accounts::ThrottleLedger::Limit limit{5, 1000, 300000};
  accounts::MemoryLedger ledger(100, 60000, 5);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ledger.reserve("guesser", 1000, 60000, limit));
  EXPECT_FALSE(ledger.reserve("guesser", 1000, 60000, limit)) << "the sixth waits";
  for (int i = 0; i < 10000; ++i) ledger.reserve("flood" + std::to_string(i), 1000 + i, 60000, limit);
  EXPECT_EQ(ledger.size(), 100u);
  EXPECT_EQ(ledger.count("guesser", 20000, 60000), 5) << "held-back counts are not pushed out";
  EXPECT_EQ(ledger.count("flood9999", 20000, 60000), 1) << "the newest of the flood stayed";
  EXPECT_EQ(ledger.count("flood0", 20000, 60000), 0);
  // The wait after the fifth failure is 1 s; the next one then doubles.
  EXPECT_TRUE(ledger.reserve("guesser", 2000, 60000, limit));
  EXPECT_FALSE(ledger.reserve("guesser", 3999, 60000, limit));
  EXPECT_TRUE(ledger.reserve("guesser", 4000, 60000, limit));
  // A taken-back event frees its place; the window starts again after its end.
  ledger.release("guesser");
  EXPECT_EQ(ledger.count("guesser", 4000, 60000), 6);
  EXPECT_EQ(ledger.count("guesser", 70000, 60000), 0);
  EXPECT_TRUE(ledger.reserve("guesser", 70000, 60000, limit));
  // Untouched for the retention time, everything goes.
  ledger.reserve("late", 200000, 60000, limit);
  EXPECT_EQ(ledger.size(), 1u);
}

// Reservations from many threads at once get exactly what the same ones one after another would.
TEST(MemoryLedger, ReservationsAtOnceGetNoMoreThanInTurn) {
  const accounts::ThrottleLedger::Limit limit{5, 1000, 300000};
  accounts::MemoryLedger ledger(100, 60000, 5);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 30; ++i) threads.emplace_back([&] { taken += ledger.reserve("pair", 1000, 60000, limit); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken, 5);
}

// The shared ledger in PostgreSQL stays within its capacity under a flood of new keys (100,000
// addresses once made 100,000 rows), and what holds a guesser back stays in it.
TEST(PostgresLedger, IsCappedAndKeepsWhatHoldsAGuesserBack) {
  PostgresCluster* cluster = PostgresCluster::get();
  if (!cluster) GTEST_SKIP() << PostgresCluster::MISSING;
  const std::string uri = cluster->createDatabase();
  auto backend = accounts::Backend::open(uri, {}, [](const std::string&) {});
  auto pool = std::make_shared<accounts::PgPool>(uri, 2);
  const std::size_t capacity = 200;
  accounts::PostgresLedger ledger(pool, 60000, capacity, 5);
  const accounts::ThrottleLedger::Limit limit{5, 1000, 300000};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ledger.reserve("guesser", 1000, 60000, limit));
  EXPECT_FALSE(ledger.reserve("guesser", 1000, 60000, limit));
  auto rows = [&] {
    long long n = 0;
    pool->run([&](accounts::PgSession& s, int) { n = s.exec("SELECT count(*) FROM throttle").number(0, 0); });
    return n;
  };
  for (int i = 0; i < 2000; ++i) ledger.reserve("flood" + std::to_string(i), 1000 + i, 60000, limit);
  EXPECT_LE(rows(), static_cast<long long>(capacity + capacity / 8));
  EXPECT_FALSE(ledger.reserve("guesser", 1500, 60000, limit)) << "still held back";
  EXPECT_TRUE(ledger.reserve("guesser", 2000, 60000, limit)) << "its wait is over";
  // Reservations from many threads at once get exactly what the same ones in turn would.
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back([&] { taken += ledger.reserve("pair", 5000, 60000, limit); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken, 5);
}

// Pointed at another program's file (the app's own store, say), the server refuses it and leaves it
// untouched; a file it cannot write to any more answers as the database being away (503), not as a
// fault.
TEST(SqliteStore, RefusesAnotherProgramsFileAndPassesWriteFailuresAsUnavailable) {
  TempDir dir;
  auto quiet = [](const std::string&) {};
  for (const char* schema : {"CREATE TABLE families (id INTEGER PRIMARY KEY, name TEXT)",
                             "CREATE TABLE accounts (user TEXT, token TEXT)"}) {
    SCOPED_TRACE(schema);
    const fs::path file = dir.path / "store.db";
    fs::remove(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sql(db, schema);
    sqlite3_close(db);
    ::chmod(file.c_str(), 0644);
    std::string before = slurpFile(file);
    try {
      accounts::SqliteAccountStore store(file.string(), quiet);
      ADD_FAILURE() << "adopted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("another program"), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurpFile(file), before);
    EXPECT_EQ(mode(file), 0644u);
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  }

  // Another process holding the write lock past the wait passes as unavailable, as a full disk or a
  // read-only file would (which root, running the tests, would not see).
  const fs::path file = dir.path / "accounts.db";
  accounts::SqliteAccountStore store(file.string(), quiet);
  EXPECT_TRUE(store.add("a@x.org", "a@x.org", "h"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  sql(other, "BEGIN EXCLUSIVE");
  EXPECT_THROW(store.add("b@x.org", "b@x.org", "h"), accounts::AccountStore::Unavailable);
  sql(other, "ROLLBACK");
  sqlite3_close(other);
  EXPECT_TRUE(store.add("b@x.org", "b@x.org", "h"));
}

// A file of the second schema, whose keys folded only ASCII case and spaces: look-alikes become one
// account, the earliest, and the others are set aside.
TEST(SqliteStore, RefoldsTheKeysOfTheSecondSchema) {
  TempDir dir;
  const fs::path file = dir.path / "accounts.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sql(db,
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
      " password_hash TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))); PRAGMA user_version=2");
  const std::vector<std::pair<std::string, long>> rows{
      {"e\xcc\x81lise@x.org", 300}, {"\xc3\xa9lise@x.org", 100}, {"mum@x.org\xc2\xa0", 50}, {"Mum@x.org", 200}, {"<script>", 10}};
  for (const auto& [email, at] : rows) {
    sql(db, "INSERT INTO accounts (email, email_key, password_hash, created_at) VALUES ('" + email + "', '" + email + "', 'h" +
                std::to_string(at) + "', " + std::to_string(at) + ")");
  }
  sqlite3_close(db);
  std::vector<std::string> log;
  accounts::SqliteAccountStore store(file.string(), [&](const std::string& line) { log.push_back(line); });
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("5 accounts, 2 folded"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("1 with e-mails that are now refused"), std::string::npos) << log[0];
  EXPECT_EQ(store.passwordHash("\xc3\xa9lise@x.org"), "h100");
  EXPECT_EQ(store.passwordHash("mum@x.org"), "h50");
  EXPECT_TRUE(store.exists("<script>")) << "kept, under its old key";
  EXPECT_FALSE(store.add("\xc3\xa9lise@x.org", "\xc3\xa9lise@x.org", "h"));
}

}  // namespace
