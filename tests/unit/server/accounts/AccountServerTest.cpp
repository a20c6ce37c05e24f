#include <algorithm>
#include <barrier>

#include "ServerFixture.hpp"

using accounts::ERROR_ADDING_USER;
using accounts::USER_DOES_NOT_EXIST;

namespace {

using Accounts = ServerFixture;

TEST_P(Accounts, EveryRequestKindAnswersAsTheAppReadsIt) {
  EXPECT_EQ(check("ann@example.org"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("ann@example.org", "pw"), USER_DOES_NOT_EXIST);

  std::string added = create("ann@example.org", "correct horse");
  std::string exists = check("ann@example.org");
  std::string signedIn = login("ann@example.org", "correct horse");
  // Success here means a reply that is not empty and holds no failure sentence; the exact wording
  // is compared in later tests.
  for (const auto& success : {added, exists, signedIn}) {
    EXPECT_FALSE(success.empty());
    EXPECT_FALSE(holdsAFailureSentence(success)) << success;
  }

  // A wrong or empty password gets the same reply as an unknown address, and one letter's case is
  // enough to make it wrong.
  EXPECT_EQ(login("ann@example.org", "correct horsE"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("ann@example.org", ""), USER_DOES_NOT_EXIST);
  EXPECT_EQ(create("ann@example.org", "another"), ERROR_ADDING_USER);
  // The refused second creation did not touch the first password.
  EXPECT_FALSE(holdsAFailureSentence(login("ann@example.org", "correct horse")));
  EXPECT_EQ(login("ann@example.org", "another"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(create("", "pw"), ERROR_ADDING_USER);
  EXPECT_EQ(create("bob@example.org", ""), ERROR_ADDING_USER);
}

TEST_P(Accounts, LookAlikeEmailsAreOneAccountAndKeepTheFirstSpelling) {
  struct Case {
    const char* created;
    std::vector<std::string> sameAccount;
    std::vector<std::string> otherAccounts;
  };
  const std::vector<Case> cases{
      {"Mum@Example.com", {"mum@example.com", " MUM@EXAMPLE.COM", "mum@example.com\xc2\xa0", "\xe3\x80\x80mum@example.com"}, {"mum@example.co"}},
      {"x'OR'1'='1@x.org", {"X'or'1'='1@x.org"}, {"x'OR'1'='2@x.org", "%@x.org"}},
      {"';DROP_TABLE_accounts;--@x.org", {"';drop_table_accounts;--@X.ORG"}, {}},
      {"100%_@x.org", {"100%_@X.ORG"}, {"100ab@x.org"}},
      {"e\xcc\x81l\xc3\xa8ve@x.org", {"\xc3\xa9l\xc3\xa8ve@x.org", "\xc3\xa9L\xc3\xa8VE@x.org"}, {"\xc3\x89l\xc3\xa8ve@x.org"}},
      {"kim@b\xc3\xbc" "cher.example", {"KIM@xn--bcher-kva.example"}, {"kim@bucher.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created);
    ASSERT_EQ(create(c.created, "pw of " + std::string(c.created)), accounts::USER_ADDED);
    for (const auto& same : c.sameAccount) {
      EXPECT_EQ(check(same), accounts::USER_EXISTS) << same;
      EXPECT_EQ(login(same, "pw of " + std::string(c.created)), accounts::SIGNED_IN) << same;
      EXPECT_EQ(create(same, "another"), ERROR_ADDING_USER) << same;
    }
    for (const auto& other : c.otherAccounts) EXPECT_EQ(check(other), USER_DOES_NOT_EXIST) << other;
  }
  // What is no address never becomes an account.
  for (const char* notAnAddress : {"   ", "<script>", "mum", "mum@localhost", "a@b@x.org"}) {
    EXPECT_EQ(create(notAnAddress, "pw"), ERROR_ADDING_USER) << notAnAddress;
    EXPECT_EQ(login(notAnAddress, "pw"), USER_DOES_NOT_EXIST) << notAnAddress;
  }

  std::vector<std::string> stored;
  for (const auto& [email, hash] : storedAccounts()) {
    stored.push_back(email);
    EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=2,", 0), 0u) << hash;
    EXPECT_EQ(hash.find("pw of"), std::string::npos);
  }
  // In NFC, as first typed otherwise.
  std::vector<std::string> typed{"Mum@Example.com", "x'OR'1'='1@x.org", "';DROP_TABLE_accounts;--@x.org", "100%_@x.org",
                                 "\xc3\xa9l\xc3\xa8ve@x.org", "kim@b\xc3\xbc" "cher.example"};
  EXPECT_EQ(stored, typed);
}

// Characters nobody types, or can see: every request with one is malformed.
TEST_P(Accounts, EmailsWithInvisibleOrControlCharactersAreRefusedByEveryRequest) {
  const std::vector<std::string> refused{
      "a\r\nSet-Cookie: x@x.org", "tab\there@x.org", "bell\x07@x.org", "del\x7f@x.org", "c1\xc2\x85@x.org",
      "\xc3\x28@x.org",          // a lead byte without its continuation
      "\xe0\x80\xaf@x.org",      // an overlong '/'
      "\xed\xa0\x80@x.org",      // a UTF-16 surrogate
      "\xf4\x90\x80\x80@x.org",  // past U+10FFFF
      "\xff@x.org",
      "mum\xe2\x80\x8b@x.org",   // zero-width space
      "\xef\xbb\xbfmum@x.org",   // byte-order mark
      "mu\xc2\xadm@x.org",       // soft hyphen
      "mum@\xe2\x80\xaegro.x",   // right-to-left override
      "mu m@x.org"};
  for (const auto& e : refused) {
    SCOPED_TRACE(encode(e));
    EXPECT_EQ(create(e, "pw"), "<status 400>");
    EXPECT_EQ(check(e), "<status 400>");
    EXPECT_EQ(login(e, "pw"), "<status 400>");
  }
  EXPECT_EQ(create("\xe2\x82\xac" "uro@x.org", "pw"), accounts::USER_ADDED);
  EXPECT_EQ(storedAccounts().size(), 1u);
}

TEST_P(Accounts, OfConcurrentCreationsOfOneEmailExactlyOneSucceeds) {
  constexpr int racers = 8;
  std::barrier start(racers);
  // Sized before the threads start: each thread writes only its own element, so no lock is needed,
  // and the replies are read after the joins.
  std::vector<std::string> replies(racers);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    threads.emplace_back([&, i] {
      // The barrier holds the threads until all eight have arrived, so the creations overlap
      // instead of running one after another.
      start.arrive_and_wait();
      // One address, spelt as different people might type it.
      replies[i] = create(i % 3 == 0 ? "race@x.org" : i % 3 == 1 ? "Race@X.org" : " RACE@x.org", "pw" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  int winners = 0;
  for (int i = 0; i < racers; ++i) {
    if (replies[i] == ERROR_ADDING_USER) continue;
    ASSERT_FALSE(holdsAFailureSentence(replies[i])) << replies[i];
    ++winners;
    // The stored password must be the winner's own, so a loser that was refused yet overwrote it
    // would show here.
    EXPECT_FALSE(holdsAFailureSentence(login("race@x.org", "pw" + std::to_string(i))));
  }
  EXPECT_EQ(winners, 1);
}

// One raw request and the status it must get; `what` names the row in a failure message.
struct Bad {
  const char* what;
  const char* method;
  std::string path;
  const char* contentType;
  std::string body;
  int status;
};

TEST_P(Accounts, MalformedRequestsGetAShort4xxAndChangeNothing) {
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
  // The limit is on the decoded field: exactly 320 bytes is fine (the password; the longest address,
  // 64 bytes before the @ and 253 after, is 318).
  std::string longest = std::string(64, 'b') + "@" + std::string(63, 'c') + "." + std::string(63, 'd') + "." + std::string(63, 'e') + "." +
                        std::string(61, 'f');
  ASSERT_EQ(longest.size(), 318u);
  EXPECT_FALSE(holdsAFailureSentence(create(longest, std::string(320, 'p'))));
  EXPECT_FALSE(holdsAFailureSentence(check(longest)));
}

// A guesser who keeps going at one guess a second never keeps the owner out, and gets few real
// guesses: the waits double after each failure past the first few.
TEST_P(Accounts, AGuesserIsHeldBackWithoutLockingTheOwnerOut) {
  ASSERT_EQ(create("kim@x.org", "right"), accounts::USER_ADDED);
  for (int second = 0; second < 600; ++second) {
    EXPECT_EQ(login("kim@x.org", "guess " + std::to_string(second), "10.6.6.6"), USER_DOES_NOT_EXIST);
    // The owner signs in from another address at seconds 0, 30 and so on up to 570, twenty times
    // while the guessing goes on.
    if (second % 30 == 0) {
      EXPECT_EQ(login("Kim@x.org", "right", "10.1.1.1"), accounts::SIGNED_IN) << second;
    }
    clockMs += 1000;
  }
  ASSERT_TRUE(logged("checkLogin 200 throttled client=10.6.6.6"));
  // Only guesses whose password was really compared are logged as wrong-login, so this leaves out
  // the throttled ones.
  int checked = 0;
  for (const auto& line : logs()) checked += line.find("wrong-login client=10.6.6.6") != std::string::npos;
  // 5 free, then waits of 1, 2, 4 ... 256 s and 300 s: 5 + 9 + 1 in ten minutes.
  EXPECT_GE(checked, 12);
  EXPECT_LE(checked, 17);
  // The guesser's own address waits too, even with the right password; once the wait is over it may try.
  EXPECT_EQ(login("kim@x.org", "right", "10.6.6.6"), USER_DOES_NOT_EXIST);
  // 300 s is the longest wait, so whatever wait was running is over now.
  clockMs += 300000;
  EXPECT_EQ(login("kim@x.org", "right", "10.6.6.6"), accounts::SIGNED_IN);
  // A success starts the pair afresh: without it, this failure would bring the next wait of 300 s.
  EXPECT_EQ(login("kim@x.org", "wrong", "10.6.6.6"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("kim@x.org", "right", "10.6.6.6"), accounts::SIGNED_IN);
}

TEST_P(Accounts, AnAddressGuessingManyAccountsIsHeldBackAlone) {
  ASSERT_EQ(create("lee@x.org", "right"), accounts::USER_ADDED);
  // Twenty accounts with one failure each: no single account reaches its own limit, so it is the
  // address's total that holds back the next sign-in. The clock stands still meanwhile.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(login("guess" + std::to_string(i) + "@x.org", "pw", "10.9.9.9"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("lee@x.org", "right", "10.9.9.9"), USER_DOES_NOT_EXIST);
  EXPECT_TRUE(logged("checkLogin 200 throttled client=10.9.9.9"));
  // Other clients are not held up by that one.
  EXPECT_EQ(login("lee@x.org", "right", "10.9.9.10"), accounts::SIGNED_IN);
  // Behind the front, only the address it appended counts, not what the client put before it.
  EXPECT_EQ(login("lee@x.org", "right", "10.9.9.9, 10.9.9.11"), accounts::SIGNED_IN);
  // One second is enough to end this address's wait, and the right password then works.
  clockMs += 1000;
  EXPECT_EQ(login("lee@x.org", "right", "10.9.9.9"), accounts::SIGNED_IN);
}

TEST_P(Accounts, CorrectSignInsAtTheSameTimeAllGetIn) {
  ASSERT_EQ(create("many@x.org", "right"), accounts::USER_ADDED);
  // More than the twenty failures that hold an address back in the test above, so sign-ins counted
  // as failures while still under way would make some of these fail.
  constexpr int together = 24;
  std::barrier start(together);
  std::vector<std::string> replies(together);
  std::vector<std::thread> threads;
  for (int i = 0; i < together; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = login("many@x.org", "right");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies, std::vector<std::string>(together, accounts::SIGNED_IN));
}

TEST_P(Accounts, AccountChecksAndCreationsAreLimitedPerAddress) {
  auto checkFrom = [&](const std::string& client) {
    return call("checkuser.php", form({{"systemCall", "checkUser"}, {"username", "n@x.org"}}), client);
  };
  // The clock does not move in this loop, so no check drops out of the count: sixty pass and the
  // next gets 429.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(checkFrom("10.5.5.5"), USER_DOES_NOT_EXIST);
  EXPECT_EQ(checkFrom("10.5.5.5"), "<status 429>");
  EXPECT_EQ(checkFrom("10.5.5.6"), USER_DOES_NOT_EXIST);
  auto createFrom = [&](int i, const std::string& client) {
    return call("adduser.php", form({{"systemCall", "createUser"}, {"username", "c" + std::to_string(i) + "@x.org"}, {"password", "pw"}}), client);
  };
  // Creations have a count of their own: this address has used up its checks and can still add
  // twenty accounts. The index gives each a new address, since a repeated one would be refused as
  // a duplicate.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(createFrom(i, "10.5.5.5"), accounts::USER_ADDED);
  EXPECT_EQ(createFrom(20, "10.5.5.5"), "<status 429>");
  // Asked without the limited client address, so the answer comes from the store and shows that
  // the refused creation added nothing.
  EXPECT_EQ(check("c20@x.org"), USER_DOES_NOT_EXIST);
  // Ten minutes in milliseconds, after which the same creation from the same address goes through.
  clockMs += 10 * 60 * 1000;
  EXPECT_EQ(createFrom(20, "10.5.5.5"), accounts::USER_ADDED);
}

// Thirty wrong guesses at once for one account from one address get what thirty in turn would: five
// checked, the rest held back, though the checks are slowed until all thirty have arrived. (Thirty
// correct ones at once all get in: CorrectSignInsAtTheSameTimeAllGetIn.)
TEST_P(Accounts, GuessesAtOnceGetNoMoreChecksThanGuessesInTurn) {
  ASSERT_EQ(create("kim@x.org", "right"), accounts::USER_ADDED);
  gate.hold();
  constexpr int guesses = 30;
  std::atomic<int> answered{0};
  std::vector<std::string> replies(guesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < guesses; ++i) {
    threads.emplace_back([&, i] {
      replies[i] = login("kim@x.org", "guess " + std::to_string(i), "10.6.6.6");
      ++answered;
    });
  }
  // Five are checked; the others wait for their outcome, as they would one after another.
  EXPECT_TRUE(gate.waitEntered(5));
  EXPECT_EQ(answered, 0);
  gate.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies, std::vector<std::string>(guesses, USER_DOES_NOT_EXIST));
  EXPECT_EQ(gate.entered(), 5);
  EXPECT_TRUE(logged("checkLogin 200 throttled client=10.6.6.6"));
  int checked = 0, heldBack = 0;
  for (const auto& line : logs()) {
    checked += line.find("wrong-login client=10.6.6.6") != std::string::npos;
    heldBack += line.find("throttled client=10.6.6.6") != std::string::npos;
  }
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(heldBack, guesses - 5);
}

// Every per-address limit counts the addresses of one IPv6 /64 as one: its checks, its creations, its
// failed sign-ins; another /64 is another client.
TEST_P(Accounts, LimitsCountAnIPv6SlashSixtyFourAsOneAddress) {
  auto member = [](int i) { return "2001:db8:1:2:" + std::to_string(1000 + i) + "::" + std::to_string(i % 7 + 1); };
  const std::string neighbour = "2001:db8:1:3::1";
  auto checkFrom = [&](const std::string& client) {
    return call("checkuser.php", form({{"systemCall", "checkUser"}, {"username", "n@x.org"}}), client);
  };
  for (int i = 0; i < 60; ++i) ASSERT_EQ(checkFrom(member(i)), USER_DOES_NOT_EXIST) << i;
  EXPECT_EQ(checkFrom(member(60)), "<status 429>");
  EXPECT_EQ(checkFrom(neighbour), USER_DOES_NOT_EXIST);

  auto createFrom = [&](int i, const std::string& client) {
    return call("adduser.php", form({{"systemCall", "createUser"}, {"username", "c" + std::to_string(i) + "@x.org"}, {"password", "pw"}}), client);
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(createFrom(i, member(i)), accounts::USER_ADDED) << i;
  EXPECT_EQ(createFrom(20, member(20)), "<status 429>");
  EXPECT_EQ(createFrom(21, neighbour), accounts::USER_ADDED);

  for (int i = 0; i < 20; ++i) ASSERT_EQ(login("guess" + std::to_string(i) + "@x.org", "pw", member(100 + i)), USER_DOES_NOT_EXIST);
  EXPECT_EQ(login("c0@x.org", "pw", member(200)), USER_DOES_NOT_EXIST) << "held back, right password or not";
  EXPECT_TRUE(logged("checkLogin 200 throttled"));
  EXPECT_EQ(login("c0@x.org", "pw", neighbour), accounts::SIGNED_IN);
  EXPECT_EQ(login("c0@x.org", "pw", "::ffff:10.0.0.9"), accounts::SIGNED_IN);
}

// The tests written with TEST_P run once for each name here, so a further back-end joins them by
// being added to this list.
INSTANTIATE_TEST_SUITE_P(Backends, Accounts, ::testing::Values("sqlite", "postgresql"), backendName);

// Missing slashes at either end are added. An empty result means refusal and cannot be mistaken
// for the root, which is "/".
TEST(BasePath, IsNormalisedOrRefused) {
  EXPECT_EQ(accounts::normalizeBasePath("/"), "/");
  EXPECT_EQ(accounts::normalizeBasePath(""), "/");
  EXPECT_EQ(accounts::normalizeBasePath("accounts"), "/accounts/");
  EXPECT_EQ(accounts::normalizeBasePath("/a/b"), "/a/b/");
  // Spaces, queries, dot segments, empty segments, percent escapes and pattern characters are
  // refused rather than repaired.
  for (const char* bad : {"/a b/", "/a?x/", "/../", "//", "/a%2F/", "/(.*)/"}) EXPECT_EQ(accounts::normalizeBasePath(bad), "") << bad;
}

}  // namespace
