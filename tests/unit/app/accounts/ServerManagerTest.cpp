/*
 * Runs ServerManager's sign-in, check and creation over loopback HTTP and checks which callback
 * each one ends in, what gets logged and what goes over the wire. The fixture starts one
 * operation, turns the loop until a callback arrives and returns it as a Got. The tests point it
 * at a real account server, at a scripted one that can give any reply, and at a port where nobody
 * listens. The log capture spans a whole test, so log checks at the end see the lines of every run
 * before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "app/manager/ServerManager.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"

using namespace accounts_test;

namespace {

// Nothing means that no callback has come yet; it is also what a run that timed out returns.
enum class Got { Nothing, Success, Fail, Error };

// Words instead of numbers, so that a failed table row reads as "success" against "fail".
const char* name(Got g) {
  switch (g) {
    case Got::Success: return "success";
    case Got::Fail: return "fail";
    case Got::Error: return "error";
    default: return "nothing";
  }
}

// The three operations behind one signature, so that tables can name them.
enum class Op { Login, Check, Create };

// GoogleTest builds a new fixture for each test, so the captured lines add up over the runs of one
// test but not across tests.
class ServerManagerTest : public ::testing::Test {
 protected:
  // Runs the operation against the address, waits for its outcome and checks that exactly one
  // callback came, on this (the loop's) thread.
  Got run(const std::string& url, Op op, const std::string& user, const std::string& password = "") {
    ServerManager server(url);
    Got got = Got::Nothing;
    int calls = 0;
    bool offThread = false;
    // Makes the callback for one result. g is captured by value because the parameter is gone once
    // this returns; the rest refers to run's own locals, which outlast the wait.
    auto outcome = [&](Got g) {
      return [&, g] {
        got = g;
        ++calls;
        // Sticky: one callback on a wrong thread stays recorded even if a later one comes on the
        // right thread.
        offThread = offThread || std::this_thread::get_id() != _loopThread;
      };
    };
    switch (op) {
      case Op::Login:
        server.loginUser(user, password, outcome(Got::Success), outcome(Got::Fail), outcome(Got::Error));
        break;
      case Op::Check:
        server.checkUser(user, outcome(Got::Success), outcome(Got::Fail), outcome(Got::Error));
        break;
      case Op::Create:
        server.createUser(user, password, outcome(Got::Success), outcome(Got::Fail), outcome(Got::Error));
        break;
    }
    // Checked before the loop turns, so a callback made directly inside the call would already
    // show as 1.
    EXPECT_EQ(calls, 0) << "the outcome comes later, never inside the call";
    EXPECT_TRUE(loop.runUntil([&] { return calls > 0; }, 20000)) << "no outcome";
    // The wait stops at the first callback; this lets a second one that is already queued run
    // before the count is checked.
    loop.runPending();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(offThread);
    return got;
  }

  // Compares whole lines, so a line with anything added or missing does not count.
  bool logged(const std::string& line) const {
    for (const auto& l : log.lines()) {
      if (l == line) return true;
    }
    return false;
  }

  rt::Loop loop;
  rt::LogCapture log;

 private:
  std::thread::id _loopThread = std::this_thread::get_id();
};

TEST_F(ServerManagerTest, SignsInChecksAndCreatesAgainstTheAccountServer) {
  AccountServerProcess accounts;
  const std::string email = "dad@example.org", password = "Pa55 w\xC3\xB6rd&=%+";

  // The new-account screen's chain: the creation starts inside the failure callback of the check.
  ServerManager server(accounts.url());
  Got created = Got::Nothing;
  // Only the failure callback leads on to the creation. If the check ended otherwise, created
  // would stay Nothing and the wait below would fail.
  server.checkUser(
      email, [] {}, [&] { server.createUser(email, password, [&] { created = Got::Success; }, [&] { created = Got::Fail; }, [&] { created = Got::Error; }); },
      [] {});
  ASSERT_TRUE(loop.runUntil([&] { return created != Got::Nothing; }, 20000));
  EXPECT_EQ(created, Got::Success) << "checkUser found no account, so createUser ran and succeeded";

  // The rows need the account created above and run in order. The refused creation offers the
  // password "other"; the later sign-in with the first password shows that it replaced nothing.
  struct Case {
    const char* what;
    Op op;
    std::string user, password;
    Got expected;
  } cases[] = {
      {"double creation", Op::Create, email, "other", Got::Fail},
      {"check-user, known", Op::Check, email, "", Got::Success},
      {"check-user, unknown", Op::Check, "mum@example.org", "", Got::Fail},
      // Sent as typed; the server matches addresses without the spaces around them and in any case.
      {"check-user, spaces around the address", Op::Check, " " + email, "", Got::Success},
      {"sign-in, right", Op::Login, email, password, Got::Success},
      {"sign-in, wrong password", Op::Login, email, "pa55 w\xC3\xB6rd&=%+", Got::Fail},
      {"sign-in, other case of the address", Op::Login, "Dad@example.org", password, Got::Success},
  };
  for (const auto& c : cases) EXPECT_STREQ(name(run(accounts.url(), c.op, c.user, c.password)), name(c.expected)) << c.what;

  ASSERT_TRUE(accounts.waitFor("checkLogin", "wrong-login", 1)) << accounts.log();
  // Two creations were sent, the one in the chain and the double one, and one succeeded.
  EXPECT_EQ(accounts.count("createUser", "created"), 1);
  EXPECT_TRUE(logged("[Server] Check user: " + email));
  EXPECT_TRUE(logged("[Server] Create user: " + email));
  EXPECT_TRUE(logged("[Server] Login: " + email));
  EXPECT_TRUE(logged("[ServerManager] onHTTPResponseStatus: 200"));
  // The closing false goes with a reply in which the operation found its failure sentence.
  EXPECT_TRUE(logged("[ServerManager] onResultGet: \"User doesn't exist.\" false"));
  EXPECT_TRUE(logged("[ServerManager] onResultGet: \"Error adding user.\" false"));

  std::string serverLog = accounts.log();
  // The right password, the start of the wrong one, and the right one's start in percent-encoded
  // form, which would give away a logged request body.
  for (const std::string& secret : {password, std::string("pa55 w\xC3\xB6rd"), std::string("Pa55%20")}) {
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(serverLog.find(secret), std::string::npos) << serverLog;
  }
  EXPECT_EQ(serverLog.find(email), std::string::npos) << "the server logs no address either";
}

TEST_F(ServerManagerTest, EachOperationLooksForItsOwnSentenceAndAnErrorStatusIsAnError) {
  ScriptedAccountServer scripted;
  const std::string user = "  mum@example.com ", password = "p&ss=w\xC3\xB6rd +%";
  // One reply, three expected outcomes. The sentence may stand anywhere in the body but must match
  // in case, and an error status outweighs any text. "Oh. Error adding user. Sorry" thus fails the
  // creation alone, while the same kind of sentence with status 500 is an error for all three.
  struct Case {
    const char* what;
    ScriptedAccountServer::Reply reply;
    Got login, check, create;
  } cases[] = {
      {"empty 200", {200, ""}, Got::Success, Got::Success, Got::Success},
      {"the creation sentence inside a text", {200, "Oh. Error adding user. Sorry"}, Got::Success, Got::Success, Got::Fail},
      {"the sign-in sentence inside a text", {200, "Oh. User doesn't exist. Sorry"}, Got::Fail, Got::Fail, Got::Success},
      {"the sentence in another case", {200, "user doesn't exist."}, Got::Success, Got::Success, Got::Success},
      {"500 with a success text", {500, "User added."}, Got::Error, Got::Error, Got::Error},
      {"500 with a failure sentence", {500, "User doesn't exist. Error adding user."}, Got::Error, Got::Error, Got::Error},
      {"404", {404, ""}, Got::Error, Got::Error, Got::Error},
  };
  for (const auto& c : cases) {
    for (const char* script : {"controlpanel.php", "checkuser.php", "adduser.php"}) scripted.reply(script, c.reply);
    EXPECT_STREQ(name(run(scripted.url(), Op::Login, user, password)), name(c.login)) << c.what;
    EXPECT_STREQ(name(run(scripted.url(), Op::Check, user)), name(c.check)) << c.what;
    EXPECT_STREQ(name(run(scripted.url(), Op::Create, user, password)), name(c.create)) << c.what;
  }
  EXPECT_TRUE(logged("[ServerManager] onHTTPResponseStatus: 500"));

  // Every request: its script, a form body holding exactly its fields, the address as typed.
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields login{{"systemCall", "checkLogin"}, {"username", user}, {"password", password}};
  const Fields check{{"systemCall", "checkUser"}, {"username", user}};
  const Fields create{{"systemCall", "createUser"}, {"username", user}, {"password", password}};
  auto requests = scripted.requests();
  // Seven rows of three operations make 21 requests, so no reply, not even a 500, led to a retry.
  // The loop below relies on this to match requests to operations.
  ASSERT_EQ(requests.size(), std::size(cases) * 3);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
    const char* scripts[] = {"controlpanel.php", "checkuser.php", "adduser.php"};
    const Fields* fields[] = {&login, &check, &create};
    // The operations ran in a fixed order per row: request 4 gives 4 % 3 = 1, the check of the
    // second row.
    EXPECT_EQ(r.script, scripts[i % 3]);
    auto got = r.fields, want = *fields[i % 3];
    // Field order in the form is free, so both sides are sorted; an extra, missing or repeated
    // field still fails.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << r.script;
  }
  EXPECT_TRUE(logged("[Server] Login: " + user)) << "the address is logged as typed";
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("w\xC3\xB6rd"), std::string::npos) << line;
}

TEST_F(ServerManagerTest, TheReplyIsLoggedAsAJsonString) {
  ScriptedAccountServer scripted;
  scripted.reply("checkuser.php", {200, "He said \"no\"\n\tUser doesn't exist.\\"});
  EXPECT_EQ(run(scripted.url(), Op::Check, "a@b.co"), Got::Fail);
  // A raw string, so the backslashes are literal: the reply's newline and tab appear as \n and \t,
  // and the whole reply stays on one log line.
  EXPECT_TRUE(logged(R"([ServerManager] onResultGet: "He said \"no\"\n\tUser doesn't exist.\\" false)"));
}

TEST_F(ServerManagerTest, AClosedPortIsAnError) {
  std::string url = closedPortUrl();
  EXPECT_EQ(run(url, Op::Login, "a@b.co", "secret"), Got::Error);
  EXPECT_EQ(run(url, Op::Check, "a@b.co"), Got::Error);
  EXPECT_EQ(run(url, Op::Create, "a@b.co", "secret"), Got::Error);
  int ioErrors = 0;
  // Matches the start of the line only, as the rest is the error's own text; one such line is
  // expected per operation.
  for (const auto& l : log.lines()) ioErrors += l.rfind("[ServerManager] onIOError: ", 0) == 0;
  EXPECT_EQ(ioErrors, 3);
}

}  // namespace
