#pragma once
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/AccountServer.hpp"
#include "PostgresCluster.hpp"
#include "server/Backend.hpp"
#include "server/Passwords.hpp"
#include "server/SqliteAccountStore.hpp"

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed afterwards.
struct TempDir {
  TempDir() {
    static std::atomic<int> n{0};
    path = fs::temp_directory_path() / ("quillaby_accounts_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Polls a state until it holds or the limit passes (a guard against a hang, never a measure).
template <typename Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Password checks that wait while the test holds them, so that it can keep the hashing pool full
// for as long as it looks; each check is counted.
class HashGate {
 public:
  bool verify(const std::string& hash, const std::string& password) {
    {
      std::unique_lock lock(_m);
      ++_entered;
      _changed.notify_all();
      _changed.wait(lock, [&] { return !_held; });
    }
    return accounts::passwords::verify(hash, password);
  }
  void hold() {
    std::lock_guard lock(_m);
    _held = true;
  }
  void release() {
    std::lock_guard lock(_m);
    _held = false;
    _changed.notify_all();
  }
  int entered() {
    std::lock_guard lock(_m);
    return _entered;
  }
  // Until n checks have begun (a guard against a hang, not a measure).
  bool waitEntered(int n) {
    std::unique_lock lock(_m);
    return _changed.wait_for(lock, std::chrono::seconds(60), [&] { return _entered >= n; });
  }

 private:
  std::mutex _m;
  std::condition_variable _changed;
  bool _held = false;
  int _entered = 0;
};

// The client threads of a test that holds the gate: let through and joined however the test leaves,
// as a thread still joinable at its end would end the whole test program.
class GatedClients {
 public:
  explicit GatedClients(HashGate& gate) : _gate(gate) {}
  ~GatedClients() { joinAll(); }
  GatedClients(const GatedClients&) = delete;
  GatedClients& operator=(const GatedClients&) = delete;
  template <typename F>
  void start(F&& client) {
    _threads.emplace_back(std::forward<F>(client));
  }
  void joinAll() {
    _gate.release();
    for (auto& t : _threads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  HashGate& _gate;
  std::vector<std::thread> _threads;
};

// The database of a test: a SQLite file in its folder, or a fresh database in the tests' own PostgreSQL.
// Empty when PostgreSQL is wanted and not installed (the test is then skipped with the reason).
inline std::string testDatabase(const std::string& backend, const TempDir& dir) {
  if (backend == "sqlite") return (dir.path / "accounts.db").string();
  PostgresCluster* cluster = PostgresCluster::get();
  return cluster ? cluster->createDatabase() : "";
}

inline std::string backendName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// A real server on an ephemeral loopback port, with a clock the test moves by hand and the client's
// address taken from X-Forwarded-For so that one test can speak for several clients; on each back-end.
class ServerFixture : public ::testing::TestWithParam<std::string> {
 protected:
  static constexpr const char* BASE = "/accounts/";

  void SetUp() override {
    db = testDatabase(GetParam(), dir);
    if (db.empty()) GTEST_SKIP() << PostgresCluster::MISSING;
    start();
  }

  // One instance on the test's database; a test may start more (instances behind a front).
  accounts::AccountServer& start() {
    accounts::Config config = configure();
    config.port = 0;
    // As many hashes at once as the tests' concurrency shows, whatever CPUs the machine lends the pool.
    if (config.hashWorkers == 0) config.hashWorkers = 16;
    // A machine loaded by other work may take seconds to bring a request in; none of these tests is
    // about the deadline (the hostile-request tests run servers of their own for that).
    config.requestDeadline = std::chrono::minutes(2);
    config.basePath = BASE;
    config.forwardedHeader = "X-Forwarded-For";
    config.clock = [this] { return clockMs.load(); };
    // Held-back replies come at once: the tests move their clock through hundreds of them.
    config.heldBackLikeChecked = false;
    config.log = [this](const std::string& line) { keep(line); };
    config.verifyPassword = [this](const std::string& hash, const std::string& password) { return gate.verify(hash, password); };
    auto& i = *instances.emplace_back(std::make_unique<Instance>());
    i.backend = accounts::Backend::open(db, config.throttle, config.log);
    i.server = std::make_unique<accounts::AccountServer>(config, *i.backend.store, i.backend.ledger.get());
    i.port = i.server->bind();
    if (instances.size() == 1) port = i.port;
    return *i.server;
  }

  // What a test changes of the server's settings before it starts.
  virtual accounts::Config configure() { return {}; }

  void keep(const std::string& line) {
    std::lock_guard lock(logMutex);
    logLines.push_back(line);
  }

  void TearDown() override {
    gate.release();
    for (auto& i : instances) {
      if (i->server) i->server->stop();
    }
  }

  httplib::Result post(const std::string& script, const std::string& body, const std::string& client = "10.0.0.1",
                       const std::string& contentType = "application/x-www-form-urlencoded") {
    httplib::Client cli("127.0.0.1", port);
    // A guard against a hang on a machine loaded by other builds, not a time limit.
    cli.set_read_timeout(60, 0);
    return cli.Post((BASE + script).c_str(), {{"X-Forwarded-For", client}}, body, contentType.c_str());
  }

  // The body of a 200 reply, or a note of what came instead.
  std::string call(const std::string& script, const std::string& body, const std::string& client = "10.0.0.1") {
    auto r = post(script, body, client);
    if (!r) return "<no reply>";
    if (r->status != 200) return "<status " + std::to_string(r->status) + ">";
    return r->body;
  }

  std::string login(const std::string& email, const std::string& password, const std::string& client = "10.0.0.1") {
    return call("controlpanel.php", form({{"systemCall", "checkLogin"}, {"username", email}, {"password", password}}), client);
  }
  std::string check(const std::string& email) {
    return call("checkuser.php", form({{"systemCall", "checkUser"}, {"username", email}}));
  }
  std::string create(const std::string& email, const std::string& password) {
    return call("adduser.php", form({{"systemCall", "createUser"}, {"username", email}, {"password", password}}));
  }

  static std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
      if (!out.empty()) out += '&';
      out += encode(k) + "=" + encode(v);
    }
    return out;
  }
  static std::string encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  }

  // E-mail and password hash of every account, oldest first, read from the database itself.
  std::vector<std::pair<std::string, std::string>> storedAccounts() {
    std::vector<std::pair<std::string, std::string>> out;
    const char* query = "SELECT email, password_hash FROM accounts ORDER BY id";
    if (GetParam() == "sqlite") {
      sqlite3* sdb = nullptr;
      EXPECT_EQ(sqlite3_open(db.c_str(), &sdb), SQLITE_OK);
      sqlite3_stmt* stmt = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(sdb, query, -1, &stmt, nullptr), SQLITE_OK);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
      }
      sqlite3_finalize(stmt);
      sqlite3_close(sdb);
      return out;
    }
    PGconn* c = PQconnectdb(db.c_str());
    PGresult* r = PQexec(c, query);
    for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0), PQgetvalue(r, i, 1));
    PQclear(r);
    PQfinish(c);
    return out;
  }

  // The log line is written just after the reply goes out, so it may trail the reply a little.
  bool logged(const std::string& fragment) {
    return eventually([&] {
      for (const auto& l : logs()) {
        if (l.find(fragment) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(logMutex);
    return logLines;
  }

  struct Instance {
    accounts::Backend backend;
    std::unique_ptr<accounts::AccountServer> server;
    int port = 0;
  };

  TempDir dir;
  std::string db;
  HashGate gate;
  std::vector<std::unique_ptr<Instance>> instances;
  int port = 0;
  std::atomic<std::int64_t> clockMs{1'700'000'000'000};
  std::mutex logMutex;
  std::vector<std::string> logLines;
};

inline std::string slurpFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool holdsAFailureSentence(const std::string& body) {
  return body.find(accounts::USER_DOES_NOT_EXIST) != std::string::npos ||
         body.find(accounts::ERROR_ADDING_USER) != std::string::npos;
}
