/*
 * Tests the SQLite store, the e-mail keys and the in-memory ledger directly, with no server in
 * between. The store does its folding and its tightening of file modes while it is constructed, so
 * those tests first prepare a file by hand, then open a store on it and look at the result. The
 * ledger takes the time as an argument, so its test moves through minutes without waiting.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include "ServerFixture.hpp"
#include "server/Email.hpp"
#include "server/MemoryLedger.hpp"
#include "server/Passwords.hpp"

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
  // Ids follow this order but the times don't: "Mum" has id 2 and time 100, ahead of id 1 at 300
  // and id 4 at 200. So the test tells the earliest creation time from the lowest id.
  const std::vector<std::pair<std::string, long>> rows{
      {" mum@example.com", 300}, {"Mum@example.com", 100}, {"dad@example.com", 150}, {"mum@example.com", 200}, {"bad\r\n@x.org", 400}};
  for (const auto& [email, at] : rows) {
    // Each password holds the exact spelling of its address, so the hash that survives shows which
    // row it came from.
    sql(db, "INSERT INTO accounts (email, password_hash, created_at) VALUES ('" + email + "', '" +
                accounts::passwords::hash("pw of " + email) + "', " + std::to_string(at) + ")");
  }
  sqlite3_close(db);

  std::vector<std::string> log;
  {
    accounts::SqliteAccountStore store(file.string(), [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(store.exists("mum@example.com"));
    EXPECT_TRUE(store.exists("dad@example.com"));
    auto hash = store.passwordHash(accounts::email::key(" MUM@example.com"));
    ASSERT_TRUE(hash);
    EXPECT_TRUE(accounts::passwords::verify(*hash, "pw of Mum@example.com"));
    // Refused because the key is already taken, although this spelling was never stored.
    EXPECT_FALSE(store.add("MUM@EXAMPLE.COM", "mum@example.com", "h"));
  }
  ASSERT_EQ(log.size(), 1u);
  // Three spellings become one, so two of the five rows are folded. The address with a line break
  // is counted as refused but keeps its row, as the query further down shows.
  EXPECT_NE(log[0].find("5 accounts, 2 folded"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("1 with e-mails that are now refused"), std::string::npos) << log[0];
  EXPECT_EQ(log[0].find('@'), std::string::npos) << "no address in the log";

  // The earliest spelling stays; the later two are set aside, not lost; a second start changes nothing.
  accounts::SqliteAccountStore again(file.string(), [&](const std::string& line) { log.push_back(line); });
  // Still one line: the second start found nothing to fold and logged nothing.
  EXPECT_EQ(log.size(), 1u);
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Takes the first column of each row, using whichever handle db holds at the time of the call.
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

TEST(Email, KeysAndAcceptance) {
  // Outer spaces go and ASCII letters become lower case. The inner space stays, and so does the
  // two-byte capital É, while the X after it is lowered.
  const std::vector<std::pair<std::string, std::string>> keys{
      {"Mum@Example.COM", "mum@example.com"}, {"  mum@example.com ", "mum@example.com"}, {"   ", ""},
      {"\xc3\x89l\xc3\xa8ve@X.org", "\xc3\x89l\xc3\xa8ve@x.org"}, {"a b@x", "a b@x"}};
  for (const auto& [typed, key] : keys) EXPECT_EQ(accounts::email::key(typed), key) << typed;
  for (const char* ok : {"plain@x.org", "\xe2\x82\xac@x.org", "\xf0\x9f\x98\x80@x.org", "\xc2\xa0nbsp@x.org", ""}) {
    EXPECT_TRUE(accounts::email::isAcceptable(ok)) << ok;
  }
}

TEST(MemoryLedger, StaysWithinItsCapacityAndForgetsOldEntries) {
  accounts::MemoryLedger ledger(100, 60000);
  // The times run from 1000 to 10999, well within the 60000 window, so entries can only leave here
  // because the ledger is full.
  for (int i = 0; i < 10000; ++i) ledger.add("guess" + std::to_string(i), 1000 + i, 60000);
  EXPECT_EQ(ledger.size(), 100u);
  // The newest stayed; the oldest made room.
  EXPECT_EQ(ledger.get("guess9999", 20000, 60000).count, 1);
  // At 20000 this entry would be 19000 old and still count, so the 0 shows it was pushed out by
  // newer ones.
  EXPECT_EQ(ledger.get("guess0", 20000, 60000).count, 0);
  // Counts grow within the window and start again after it.
  ledger.add("k", 20000, 60000);
  EXPECT_EQ(ledger.add("k", 21000, 60000).count, 2);
  // The last addition was at 21000, 69000 earlier, so the window is over and the count reads 0.
  EXPECT_EQ(ledger.get("k", 90000, 60000).count, 0);
  EXPECT_EQ(ledger.add("k", 90000, 60000).count, 1);
  // Untouched for the retention time, everything goes.
  ledger.add("late", 200000, 60000);
  // By 200000 even the newest other entry, "k" from 90000, is 110000 old, so adding "late" leaves
  // it alone in the ledger.
  EXPECT_EQ(ledger.size(), 1u);
}

}  // namespace
