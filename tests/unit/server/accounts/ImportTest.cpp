// A SQLite accounts file copied into PostgreSQL once, so a deployment can grow without anyone signing up
// again: the earliest of the spellings of one address wins, passwords carry over, the file is untouched.
#include <sqlite3.h>

#include "PostgresCluster.hpp"
#include "ServerFixture.hpp"
#include "ServerProcess.hpp"
#include "server/Email.hpp"
#include "server/Passwords.hpp"
#include "server/SqliteImport.hpp"

namespace {

// The old file is written with plain SQLite calls, the import runs in a server process, and the
// result is read back here through the store on the same database.
TEST(SqliteImport, CopiesTheAccountsOfAFileIntoPostgresqlEarliestFirst) {
  PostgresCluster* cluster = PostgresCluster::get();
  if (!cluster) GTEST_SKIP() << PostgresCluster::MISSING;
  TempDir dir;
  const fs::path file = dir.path / "accounts.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The first schema, as older servers left it: e-mails byte for byte.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,"
                         " created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The spelling dated 100 is inserted after the one dated 200 and so gets the higher id: an
  // import going by id would keep the wrong one.
  const std::vector<std::pair<std::string, long>> rows{{"mum@example.com", 200}, {"Mum@example.com", 100}, {"dad@example.com", 150}};
  for (const auto& [email, at] : rows) {
    // Each password contains its row's exact spelling, so the surviving hash tells which row it
    // came from. The values are joined in unescaped, so no address here may contain a quote.
    std::string sql = "INSERT INTO accounts (email, password_hash, created_at) VALUES ('" + email + "', '" +
                      accounts::passwords::hash("pw of " + email) + "', " + std::to_string(at) + ")";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Closed before the bytes are taken, so that nothing this connection does to the file can pass
  // for a change made by the import.
  sqlite3_close(db);
  std::string before = slurpFile(file);

  const std::string uri = cluster->createDatabase();
  ServerProcess import({"--db", uri, "--import-sqlite", file.string()}, dir.path / "err");
  auto status = import.wait(120);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0) << slurpFile(dir.path / "err");
  std::string log = slurpFile(dir.path / "err");
  // Three rows make two addresses: dad and the earlier mum go in, and the later mum finds its
  // address taken.
  EXPECT_NE(log.find("3 accounts read, 2 imported, 1 already there"), std::string::npos) << log;
  EXPECT_EQ(log.find('@'), std::string::npos) << "no address in the log";
  EXPECT_EQ(slurpFile(file), before) << "the file is only read";

  auto backend = accounts::Backend::open(uri, {}, [](const std::string&) {});
  auto hash = backend.store->passwordHash("mum@example.com");
  ASSERT_TRUE(hash);
  // The lower-case lookup must yield the hash of the capitalised row, as 100 comes before 200; the
  // other row's hash would fail this password.
  EXPECT_TRUE(accounts::passwords::verify(*hash, "pw of Mum@example.com"));
  EXPECT_TRUE(backend.store->exists("dad@example.com"));
  // Importing again changes nothing.
  EXPECT_EQ(accounts::importSqlite(file.string(), *backend.postgres).imported, 0);
}

// A database of the first schema, whose keys folded only ASCII case and spaces: look-alikes become one
// account, the earliest, and the others are set aside; a database of another program is refused.
TEST(PostgresStore, RefoldsTheFirstSchemasKeysAndRefusesAnotherProgramsDatabase) {
  PostgresCluster* cluster = PostgresCluster::get();
  if (!cluster) GTEST_SKIP() << PostgresCluster::MISSING;
  auto quiet = [](const std::string&) {};
  // PQexec runs all statements of the string and returns the last one's result, so a batch must
  // end in a statement that returns no rows.
  auto sql = [](const std::string& uri, const std::string& statements) {
    PGconn* c = PQconnectdb(uri.c_str());
    PGresult* r = PQexec(c, statements.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
  };
  const std::string uri = cluster->createDatabase();
  // The keys differ byte for byte, so UNIQUE accepts all four: an accented letter composed or as
  // letter plus combining accent, and mum with or without a trailing no-break space.
  sql(uri,
      "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (1);"
      "CREATE TABLE accounts (id BIGSERIAL PRIMARY KEY, email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE,"
      " password_hash TEXT NOT NULL, created_at BIGINT NOT NULL DEFAULT EXTRACT(EPOCH FROM now())::BIGINT);"
      "CREATE TABLE throttle (key TEXT PRIMARY KEY, count INTEGER NOT NULL, first_ms BIGINT NOT NULL, last_ms BIGINT NOT NULL);"
      "INSERT INTO accounts (email, email_key, password_hash, created_at) VALUES"
      " (E'e\\u0301lise@x.org', E'e\\u0301lise@x.org', 'h300', 300),"
      " (E'\\u00e9lise@x.org', E'\\u00e9lise@x.org', 'h100', 100),"
      " (E'mum@x.org\\u00a0', E'mum@x.org\\u00a0', 'h50', 50),"
      " ('mum@x.org', 'mum@x.org', 'h200', 200)");
  std::vector<std::string> log;
  auto backend = accounts::Backend::open(uri, {}, [&](const std::string& line) { log.push_back(line); });
  std::string all;
  for (const auto& l : log) all += l + "\n";
  // The pairs 300/100 and 50/200 lose one row each, hence 2 folded of 4.
  EXPECT_NE(all.find("4 accounts, 2 folded"), std::string::npos) << all;
  EXPECT_EQ(backend.store->passwordHash("\xc3\xa9lise@x.org"), "h100");
  // Here the winner was inserted first, in the pair above second, so insertion order cannot
  // satisfy both checks.
  EXPECT_EQ(backend.store->passwordHash("mum@x.org"), "h50");
  EXPECT_FALSE(backend.store->add("\xc3\xa9lise@x.org", "\xc3\xa9lise@x.org", "h"));

  const std::string foreign = cluster->createDatabase();
  // This database has tables but no schema_version.
  sql(foreign, "CREATE TABLE families (id SERIAL PRIMARY KEY, name TEXT)");
  EXPECT_THROW(accounts::Backend::open(foreign, {}, quiet), std::runtime_error);
}

}  // namespace
