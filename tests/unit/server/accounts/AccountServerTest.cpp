#include <sqlite3.h>

#include <barrier>

#include "ServerFixture.hpp"
#include "server/Throttle.hpp"

using accounts::ERROR_ADDING_USER;
using accounts::USER_DOES_NOT_EXIST;

namespace {

using Accounts = ServerFixture;

TEST_F(Accounts, EveryRequestKindAnswersAsTheAppReadsIt) {
  EXPECT_EQ(check("ann@example.org"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("ann@example.org", "pw"), USER_DOES_NOT_EXIST);

  std::string added = create("ann@example.org", "correct horse");
  std::string exists = check("ann@example.org");
  std::string signedIn = login("ann@example.org", "correct horse");
  for (const auto& success : {added, exists, signedIn}) {
    EXPECT_FALSE(success.empty());
    EXPECT_FALSE(holdsAFailureSentence(success)) << success;
  }

  EXPECT_EQ(login("ann@example.org", "correct horsE"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("ann@example.org", ""), USER_DOES_NOT_EXIST);
  EXPECT_EQ(create("ann@example.org", "another"), ERROR_ADDING_USER);
  // The refused second creation did not touch the first password.
  EXPECT_FALSE(holdsAFailureSentence(login("ann@example.org", "correct horse")));
  EXPECT_EQ(login("ann@example.org", "another"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(create("", "pw"), ERROR_ADDING_USER);
  EXPECT_EQ(create("bob@example.org", ""), ERROR_ADDING_USER);
}

TEST_F(Accounts, EmailsAreKeptAndMatchedByteForByte) {
  const std::vector<std::string> emails{
      "x' OR '1'='1",  "'; DROP TABLE accounts; --", "a\"b\\c;--@x.org", "100%_@x.org",
      " spaced@x.org ", "Case@Example.org",          "a+b@x.org",       "\xc3\xa9l\xc3\xa8ve@x.org"};
  for (const auto& e : emails) EXPECT_FALSE(holdsAFailureSentence(create(e, "pw of " + e))) << e;
  for (const auto& e : emails) {
    EXPECT_FALSE(holdsAFailureSentence(check(e))) << e;
    EXPECT_FALSE(holdsAFailureSentence(login(e, "pw of " + e))) << e;
  }
  // Near misses: no trimming, no case folding, no wildcards, '+' in the body is a space.
  for (const auto& e : {"spaced@x.org", "case@example.org", "100ab@x.org", "x' OR '1'='2"}) {
    EXPECT_EQ(check(e), USER_DOES_NOT_EXIST) << e;
  }
  EXPECT_EQ(call("checkuser.php", "systemCall=checkUser&username=a+b@x.org"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("x' OR '1'='1", "' OR '1'='1"), USER_DOES_NOT_EXIST);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path / "accounts.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT email, password_hash FROM accounts ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
  std::vector<std::string> stored;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=2,", 0), 0u) << hash;
    EXPECT_EQ(hash.find("pw of"), std::string::npos);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(stored, emails);
}

TEST_F(Accounts, OfConcurrentCreationsOfOneEmailExactlyOneSucceeds) {
  constexpr int racers = 8;
  std::barrier start(racers);
  std::vector<std::string> replies(racers);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = create("race@x.org", "pw" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  int winners = 0;
  for (int i = 0; i < racers; ++i) {
    if (replies[i] == ERROR_ADDING_USER) continue;
    ASSERT_FALSE(holdsAFailureSentence(replies[i])) << replies[i];
    ++winners;
    EXPECT_FALSE(holdsAFailureSentence(login("race@x.org", "pw" + std::to_string(i))));
  }
  EXPECT_EQ(winners, 1);
}

struct Bad {
  const char* what;
  const char* method;
  std::string path;
  const char* contentType;
  std::string body;
  int status;
};

TEST_F(Accounts, MalformedRequestsGetAShort4xxAndChangeNothing) {
  const std::string ok = "systemCall=createUser&username=new%40x.org&password=pw";
  const std::string base = BASE;
  const char* form = "application/x-www-form-urlencoded";
  const std::vector<Bad> cases{
      {"wrong method", "GET", base + "adduser.php", form, "", 405},
      {"wrong method with a body", "PUT", base + "adduser.php", form, ok, 405},
      {"unknown script", "POST", base + "register.php", form, ok, 404},
      {"script outside the base path", "POST", "/adduser.php", form, ok, 404},
      {"the base path itself", "POST", base, form, ok, 405},
      {"JSON body", "POST", base + "adduser.php", "application/json", R"({"username":"new@x.org"})", 415},
      {"form in a text body", "POST", base + "adduser.php", "text/plain", ok, 415},
      {"empty body", "POST", base + "adduser.php", form, "", 400},
      {"missing password", "POST", base + "adduser.php", form, "systemCall=createUser&username=new%40x.org", 400},
      {"repeated field", "POST", base + "adduser.php", form, ok + "&username=other%40x.org", 400},
      {"unknown field", "POST", base + "adduser.php", form, ok + "&admin=1", 400},
      {"password sent to check-user", "POST", base + "checkuser.php", form, "systemCall=checkUser&username=a&password=b", 400},
      {"operation of another script", "POST", base + "adduser.php", form, "systemCall=checkLogin&username=new%40x.org&password=pw", 400},
      {"field without a value", "POST", base + "adduser.php", form, ok + "&flag", 400},
      {"empty field", "POST", base + "adduser.php", form, "systemCall=createUser&&username=new%40x.org&password=pw", 400},
      {"bad percent digits", "POST", base + "adduser.php", form, "systemCall=createUser&username=new%zzx.org&password=pw", 400},
      {"cut percent", "POST", base + "adduser.php", form, "systemCall=createUser&password=pw&username=new%4", 400},
      {"encoded NUL", "POST", base + "adduser.php", form, "systemCall=createUser&username=new%00%40x.org&password=pw", 400},
      {"raw NUL", "POST", base + "adduser.php", form, std::string("systemCall=createUser&username=new\0@x.org&password=pw", 53), 400},
      {"field over 320 bytes", "POST", base + "adduser.php", form, "systemCall=createUser&username=" + std::string(321, 'a') + "&password=pw", 400},
      {"body over 16 KiB", "POST", base + "adduser.php", form, ok + "&x=" + std::string(17 * 1024, 'a'), 413},
  };
  httplib::Client cli("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    req.set_header("Content-Type", c.contentType);
    auto r = cli.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_FALSE(r->body.empty());
    EXPECT_LT(r->body.size(), 80u);
    EXPECT_FALSE(holdsAFailureSentence(r->body));
  }
  EXPECT_EQ(check("new@x.org"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(check(std::string("new")), USER_DOES_NOT_EXIST);
  // The limit is on the decoded field: exactly 320 bytes is fine.
  std::string longest(320, 'b');
  EXPECT_FALSE(holdsAFailureSentence(create(longest, std::string(320, 'p'))));
  EXPECT_FALSE(holdsAFailureSentence(check(longest)));
}

TEST_F(Accounts, FailedSignInsAreThrottledPerAccountAndRecover) {
  ASSERT_FALSE(holdsAFailureSentence(create("kim@x.org", "right")));
  // Ten wrong guesses from ten different places.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login("kim@x.org", "wrong", "10.1.0." + std::to_string(i)), USER_DOES_NOT_EXIST);
  // Now even the right password, from a fresh address, is answered like a failed one.
  EXPECT_EQ(login("kim@x.org", "right", "10.2.0.1"), USER_DOES_NOT_EXIST);
  EXPECT_TRUE(logged("checkLogin 200 throttled client=10.2.0.1"));

  clockMs += 59000;
  EXPECT_EQ(login("kim@x.org", "right", "10.2.0.1"), USER_DOES_NOT_EXIST);
  clockMs += 2000;
  EXPECT_FALSE(holdsAFailureSentence(login("kim@x.org", "right", "10.2.0.1")));
}

TEST_F(Accounts, FailedSignInsAreThrottledPerAddress) {
  ASSERT_FALSE(holdsAFailureSentence(create("lee@x.org", "right")));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login("guess" + std::to_string(i) + "@x.org", "pw", "10.9.9.9"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("lee@x.org", "right", "10.9.9.9"), USER_DOES_NOT_EXIST);
  // Other clients are not held up by that one.
  EXPECT_FALSE(holdsAFailureSentence(login("lee@x.org", "right", "10.9.9.10")));
  // Behind the front, only the address it appended counts, not what the client put before it.
  EXPECT_FALSE(holdsAFailureSentence(login("lee@x.org", "right", "10.9.9.9, 10.9.9.11")));
  clockMs += 61000;
  EXPECT_FALSE(holdsAFailureSentence(login("lee@x.org", "right", "10.9.9.9")));
}

TEST(Throttle, AttemptsUnderWayCountAgainstTheLimit) {
  auto now = std::chrono::steady_clock::now();
  accounts::Throttle throttle(3, std::chrono::seconds(60), [&] { return now; });
  EXPECT_TRUE(throttle.begin("a", "h"));
  EXPECT_TRUE(throttle.begin("a", "h"));
  EXPECT_TRUE(throttle.begin("a", "h"));
  EXPECT_FALSE(throttle.begin("a", "h2"));
  // Only failures hold an address back: others behind it are not slowed by attempts under way.
  EXPECT_TRUE(throttle.begin("b", "h"));
  throttle.finish("b", "h", false);
  // Successes free their place, failures keep it for the window.
  throttle.finish("a", "h", false);
  throttle.finish("a", "h", true);
  EXPECT_TRUE(throttle.begin("a", "h"));
  EXPECT_FALSE(throttle.begin("a", "h"));
  throttle.finish("a", "h", true);
  throttle.finish("a", "h", true);
  EXPECT_FALSE(throttle.begin("a", "h3"));
  now += std::chrono::seconds(61);
  EXPECT_TRUE(throttle.begin("a", "h"));
}

TEST(BasePath, IsNormalisedOrRefused) {
  EXPECT_EQ(accounts::normalizeBasePath("/"), "/");
  EXPECT_EQ(accounts::normalizeBasePath(""), "/");
  EXPECT_EQ(accounts::normalizeBasePath("accounts"), "/accounts/");
  EXPECT_EQ(accounts::normalizeBasePath("/a/b"), "/a/b/");
  for (const char* bad : {"/a b/", "/a?x/", "/../", "//", "/a%2F/", "/(.*)/"}) EXPECT_EQ(accounts::normalizeBasePath(bad), "") << bad;
}

}  // namespace
