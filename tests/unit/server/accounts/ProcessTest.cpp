/*
 * Runs the server as a separate process and judges it from outside: by the address it prints, its
 * HTTP replies, its exit status and what it writes to standard error. Where a server is meant to
 * run, a test reads its first line, which shows that it is up and on which port, then sends a
 * signal and waits for the exit. The log is read after that wait, so that it is complete.
 */
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "ServerFixture.hpp"
#include "ServerProcess.hpp"

namespace {

struct Endpoint {
  std::string host;
  int port;
  std::string base;
};

Endpoint parseUrl(const std::string& url) {
  std::smatch m;
  std::regex re(R"(^http://(127\.0\.0\.1):(\d+)(/.*)$)");
  if (!std::regex_match(url, m, re)) return {"", 0, ""};
  return {m[1], std::stoi(m[2]), m[3]};
}

// Status and body become one string, such as "200 Signed in.", so that a whole run compares as a
// single list. The base ends in a slash, so the script name follows directly.
std::string post(const Endpoint& e, const std::string& script, const std::string& body) {
  httplib::Client cli(e.host, e.port);
  auto r = cli.Post((e.base + script).c_str(), body, "application/x-www-form-urlencoded");
  return r ? std::to_string(r->status) + " " + r->body : "<no reply>";
}

TEST(ServerProcess, ServesLogsWithoutSecretsAndStopsCleanly) {
  TempDir dir;
  const std::string password = "Secr3t-Pa55word";
  const std::string wrong = "Wr0ng-Pa55word";
  const std::string user = "username=parent%40x.org";
  const fs::path db = dir.path / "data" / "accounts.db";
  fs::create_directories(db.parent_path());

  // Both runs share one database, but each has its own error file, so the request count below
  // covers one run.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::path err = dir.path / ("stderr" + std::to_string(signal));
    ServerProcess p({"--listen", "127.0.0.1:0", "--db", db.string(), "--base-path", "/app/"}, err);
    std::string url = p.firstLine();
    Endpoint e = parseUrl(url);
    ASSERT_GT(e.port, 0) << url;
    EXPECT_EQ(e.base, "/app/");

    std::vector<std::string> replies;
    // The account made under the first run is still there under the second.
    if (signal == SIGTERM) replies.push_back(post(e, "adduser.php", "systemCall=createUser&" + user + "&password=" + password));
    replies.push_back(post(e, "controlpanel.php", "systemCall=checkLogin&" + user + "&password=" + password));
    replies.push_back(post(e, "controlpanel.php", "systemCall=checkLogin&" + user + "&password=" + wrong));
    replies.push_back(post(e, "checkuser.php", "systemCall=checkUser&" + user));
    replies.push_back(post(e, "checkuser.php", "systemCall=checkUser&" + user + "&password=" + password));
    // A wrong password gets the sentence of an unknown account; the log tells more, as checked
    // below.
    std::vector<std::string> expected{"200 Signed in.", "200 User doesn't exist.", "200 User exists.",
                                      "400 Bad request: unexpected field."};
    if (signal == SIGTERM) expected.insert(expected.begin(), "200 User added.");
    EXPECT_EQ(replies, expected);

    p.signal(signal);
    auto status = p.wait();
    ASSERT_TRUE(status.has_value());
    // True when the process ended by itself; one killed by the signal's default action would fail
    // here.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    std::string log = slurpFile(err);
    std::istringstream lines(log);
    std::string line;
    int requestLines = 0;
    while (std::getline(lines, line)) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(wrong), std::string::npos) << line;
      EXPECT_EQ(line.find("argon2"), std::string::npos) << line;
      // The part before the @ is searched for, which finds the address both decoded and as sent
      // with %40.
      EXPECT_EQ(line.find("parent"), std::string::npos) << line;
      if (line.find(" client=") != std::string::npos) ++requestLines;
    }
    // One client line per reply: five in the SIGTERM run, which also creates the account, four in
    // the SIGINT run.
    EXPECT_EQ(requestLines, static_cast<int>(replies.size())) << log;
    EXPECT_NE(log.find("checkLogin 200 wrong-login"), std::string::npos) << log;
    EXPECT_NE(log.find("checkUser 400 bad-request:unexpected-field"), std::string::npos) << log;
  }
}

// The hashing pool follows the CPUs the process may use (taskset, cpusets), not the machine's count.
TEST(ServerProcess, SizesItsHashingPoolFromTheCpusItMayUse) {
  TempDir dir;
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  for (int cpus : {1, 2}) {
    SCOPED_TRACE(cpus);
    // A machine or container that lends this test one CPU cannot show the case of two.
    if (cpus > CPU_COUNT(&allowed)) continue;
    fs::path err = dir.path / ("err" + std::to_string(cpus));
    ServerProcess p({"--listen", "127.0.0.1:0", "--db", (dir.path / "a.db").string()}, err, cpus);
    // rfind from position 0 tests the prefix alone.
    ASSERT_EQ(p.firstLine().rfind("http://", 0), 0u);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait().has_value());
    std::string log = slurpFile(err);
    EXPECT_NE(log.find("hash workers " + std::to_string(cpus) + ", hash queue 16"), std::string::npos) << log;
  }
}

TEST(ServerProcess, RefusesBadCommandLines) {
  TempDir dir;
  const std::string db = (dir.path / "a.db").string();
  const std::vector<std::vector<std::string>> cases{
      {},  // no --db
      {"--db", db, "--listen", "127.0.0.1"},
      {"--db", db, "--listen", "127.0.0.1:99999"},
      {"--db", db, "--base-path", "/a b/"},
      {"--db", db, "--verbose"},
      {"--db"},
      {"--db", db, "--import-sqlite", db},  // the import goes into PostgreSQL only
      {"--db-url", db},
  };
  for (const auto& args : cases) {
    ServerProcess p(args, dir.path / "err");
    auto status = p.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_NE(slurpFile(dir.path / "err").find("usage:"), std::string::npos);
  }
  // None of the refused command lines may leave a database behind, even those that name a valid
  // path.
  EXPECT_FALSE(fs::exists(db));
}

}  // namespace
