// Several instances behind one front share one PostgreSQL database: creations, e-mail keys and the
// throttle hold across them, and a database that goes away under load loses no acknowledged account.
#include <barrier>

#include "ServerFixture.hpp"

namespace {

using accounts::ERROR_ADDING_USER;
using accounts::USER_DOES_NOT_EXIST;

// Fixture for requests that may land on either of two server instances. The helpers build a form,
// post it through on() and hand back one string, so a test can compare a reply, an HTTP error and
// a lost connection in the same way.
class TwoInstances : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be tested
    // again here before anything is started.
    if (!IsSkipped()) start();
  }

  // A request to instance 0 or 1, as a front would send it.
  std::string on(int instance, const std::string& script, const std::string& body, const std::string& client = "10.0.0.1") {
    // A new client for each call means threads share no connection; at() throws on an index
    // outside the list.
    httplib::Client cli("127.0.0.1", instances.at(instance)->port);
    cli.set_read_timeout(60, 0);
    auto r = cli.Post((BASE + script).c_str(), {{"X-Forwarded-For", client}}, body, "application/x-www-form-urlencoded");
    if (!r) return "<no reply>";
    // Any status but 200 is folded into the text, for example "<status 503>", which the load test
    // matches literally.
    return r->status == 200 ? r->body : "<status " + std::to_string(r->status) + ">";
  }
  std::string loginOn(int instance, const std::string& email, const std::string& password, const std::string& client = "10.0.0.1") {
    return on(instance, "controlpanel.php", form({{"systemCall", "checkLogin"}, {"username", email}, {"password", password}}), client);
  }
  std::string createOn(int instance, const std::string& email, const std::string& password, const std::string& client = "10.0.0.1") {
    return on(instance, "adduser.php", form({{"systemCall", "createUser"}, {"username", email}, {"password", password}}), client);
  }
};

TEST_P(TwoInstances, OfTwentyCreationsOfOneAddressAcrossThemOneWins) {
  constexpr int racers = 20;
  std::barrier start(racers);
  std::vector<std::string> replies(racers);
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // The two moduli cover each pairing of instance and spelling: i=0 and 1 send the plain
      // address to instances 0 and 1, i=2 and 3 the padded, capitalised one. Each thread writes
      // only its own preallocated element, so no lock is needed.
      replies[i] = createOn(i % 2, i % 4 < 2 ? "twin@x.org" : " Twin@X.org", "pw" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  int winner = -1;
  for (int i = 0; i < racers; ++i) {
    if (replies[i] == accounts::USER_ADDED) {
      EXPECT_EQ(winner, -1) << "a second winner";
      winner = i;
    } else {
      EXPECT_EQ(replies[i], ERROR_ADDING_USER);
    }
  }
  // Stops here without a winner, since the passwords below are built from its index.
  ASSERT_NE(winner, -1);
  for (int instance : {0, 1}) {
    EXPECT_EQ(loginOn(instance, "TWIN@x.org", "pw" + std::to_string(winner)), accounts::SIGNED_IN);
    // A loser's password must not have replaced the winner's; the modulo wraps, so winner 19 is
    // checked against pw0.
    EXPECT_EQ(loginOn(instance, "twin@x.org", "pw" + std::to_string((winner + 1) % racers)), USER_DOES_NOT_EXIST);
  }
}

TEST_P(TwoInstances, TheThrottleFollowsAGuesserFromOneToTheOther) {
  ASSERT_EQ(createOn(0, "kim@x.org", "right"), accounts::USER_ADDED);
  // Instance 0 gets three of the five wrong guesses and instance 1 two, so neither sees all five
  // itself.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(loginOn(i % 2, "kim@x.org", "wrong", "10.6.6.6"), USER_DOES_NOT_EXIST);
  for (int instance : {0, 1}) {
    // The right password gets the same reply as a wrong one while the client is held back.
    EXPECT_EQ(loginOn(instance, "kim@x.org", "right", "10.6.6.6"), USER_DOES_NOT_EXIST) << "held back on " << instance;
    EXPECT_EQ(loginOn(instance, "Kim@x.org", "right", "10.1.1.1"), accounts::SIGNED_IN) << "the owner, elsewhere";
  }
  EXPECT_TRUE(logged("checkLogin 200 throttled client=10.6.6.6"));
  clockMs += 1000;
  EXPECT_EQ(loginOn(1, "kim@x.org", "right", "10.6.6.6"), accounts::SIGNED_IN);
}

// Creations and sign-ins keep coming while the database crashes and comes back: every "User added."
// can sign in afterwards, and while it is gone the replies are 503, never a success.
TEST_P(TwoInstances, ADatabaseRestartedUnderLoadLosesNoAcknowledgedAccount) {
  ASSERT_EQ(createOn(0, "steady@x.org", "right"), accounts::USER_ADDED);
  std::atomic<bool> done{false};
  std::mutex m;
  std::vector<std::string> acknowledged;
  std::atomic<int> outage{0}, falseSignIns{0};
  std::vector<std::string> odd;
  std::vector<std::thread> load;
  for (int t = 0; t < 6; ++t) {
    load.emplace_back([&, t] {
      for (int n = 0; !done; ++n) {
        std::string email = "load" + std::to_string(t) + "_" + std::to_string(n) + "@x.org";
        // Each from its own address, so the quota of creations per address stays out of it.
        std::string reply = createOn(t % 2, email, "pw", "10.2." + std::to_string(t) + "." + std::to_string(n % 250));
        if (reply == accounts::USER_ADDED) {
          std::lock_guard lock(m);
          acknowledged.push_back(email);
        } else if (reply == "<status 503>") {
          ++outage;
        } else {
          std::lock_guard lock(m);
          odd.push_back(reply);
        }
        std::string signIn = loginOn(t % 2, "steady@x.org", "wrong", "10.3." + std::to_string(t) + "." + std::to_string(n % 250));
        if (signIn == accounts::SIGNED_IN) ++falseSignIns;
      }
    });
  }
  auto acknowledgedCount = [&] {
    std::lock_guard lock(m);
    return acknowledged.size();
  };
  // Creations under way, then the crash, its 503s, the restart and creations again after it.
  EXPECT_TRUE(eventually([&] { return acknowledgedCount() >= 10; })) << "no creations before the crash";
  PostgresCluster::get()->stop();
  EXPECT_TRUE(eventually([&] { return outage > 0; })) << "no 503 while the database was down";
  PostgresCluster::get()->start();
  std::size_t beforeRestart = acknowledgedCount();
  EXPECT_TRUE(eventually([&] { return acknowledgedCount() >= beforeRestart + 10; })) << "no creations after the restart";
  done = true;
  for (auto& t : load) t.join();

  EXPECT_GT(outage.load(), 0) << "the outage was seen";
  EXPECT_EQ(odd, std::vector<std::string>{});
  EXPECT_EQ(falseSignIns.load(), 0);
  ASSERT_GT(acknowledged.size(), 10u);
  auto& store = *instances[1]->backend.store;
  for (const auto& email : acknowledged) EXPECT_TRUE(store.exists(email)) << email;
  EXPECT_EQ(loginOn(1, "steady@x.org", "right", "10.4.0.1"), accounts::SIGNED_IN);
}

INSTANTIATE_TEST_SUITE_P(OnOneDatabase, TwoInstances, ::testing::Values("postgresql"), backendName);

}  // namespace
