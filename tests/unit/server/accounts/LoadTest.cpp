// The server under a flood of sign-ins: what its hashing pool cannot take is answered 503 while the
// pool is still busy, health checks go on, and unknown accounts cost a password check like known ones.
// The times of all this are measured in bench/server.
#include <algorithm>
#include <atomic>

#include "ServerFixture.hpp"

namespace {

class SmallPool : public ServerFixture {
 protected:
  accounts::Config configure() override {
    accounts::Config c;
    c.hashWorkers = 2;
    c.hashQueue = 6;
    // All the test's connections come from loopback, as from a front.
    c.connectionsPerAddress = 0;
    return c;
  }
};

// The pool is held full by the gate: two checks under way, six waiting, each from an address of its own.
// Every further sign-in is answered 503 before any of those eight ends, and health checks are answered
// all the while.
TEST_P(SmallPool, AFullPoolAnswers503WhileItIsStillBusyAndHealthChecksGoOn) {
  ASSERT_EQ(create("flood@x.org", "right"), accounts::USER_ADDED);
  gate.hold();
  constexpr int flood = 24, held = 8;
  std::vector<int> statuses(flood);
  std::atomic<int> answered{0};
  GatedClients threads(gate);
  auto signIn = [&](int i) {
    auto r = post("controlpanel.php", form({{"systemCall", "checkLogin"}, {"username", "flood@x.org"}, {"password", "right"}}),
                  "10.7.0." + std::to_string(i));
    statuses[i] = r ? r->status : 0;
    ++answered;
  };
  // The pool's two workers take their checks before the rest arrive, as they would on an idle machine:
  // a loaded one may otherwise answer the whole flood while the workers have yet to take a job.
  for (int i = 0; i < 2; ++i) threads.start([&, i] { signIn(i); });
  ASSERT_TRUE(gate.waitEntered(2));
  for (int i = 2; i < flood; ++i) threads.start([&, i] { signIn(i); });
  ASSERT_TRUE(eventually([&] { return answered >= flood - held; })) << answered << " answered";
  EXPECT_EQ(gate.entered(), 2) << "only the pool's workers are checking";
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), flood - held);
  httplib::Client cli("127.0.0.1", port);
  for (int i = 0; i < 5; ++i) {
    auto r = cli.Get(BASE);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(answered, flood - held) << "nothing held came out before the pool was let go";
  EXPECT_TRUE(logged("checkLogin 503 busy"));

  threads.joinAll();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), held);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), flood - held);
  // Once the flood is over, sign-ins are served again.
  EXPECT_EQ(login("flood@x.org", "right", "10.7.1.1"), accounts::SIGNED_IN);
}

// Each address has its own account and signs in to it correctly, again and again: the pool, held full
// by the gate, still gives an owner from elsewhere a place.
TEST_P(SmallPool, ThreeAddressesFloodingCorrectSignInsLeaveTheOwnerAPlace) {
  const std::vector<std::string> flooders{"10.20.0.1", "10.20.0.2", "2001:db8:20::1"};
  for (std::size_t f = 0; f < flooders.size(); ++f) ASSERT_EQ(create("flood" + std::to_string(f) + "@x.org", "pw"), accounts::USER_ADDED);
  ASSERT_EQ(create("owner@x.org", "right"), accounts::USER_ADDED);
  gate.hold();
  constexpr int each = 10;
  std::atomic<int> answered{0};
  std::vector<int> statuses(flooders.size() * each);
  GatedClients threads(gate);
  auto signIn = [&](std::size_t f, int i) {
    threads.start([&, f, i] {
      auto r = post("controlpanel.php", form({{"systemCall", "checkLogin"}, {"username", "flood" + std::to_string(f) + "@x.org"}, {"password", "pw"}}),
                    flooders[f]);
      statuses[f * each + static_cast<std::size_t>(i)] = r ? r->status : 0;
      ++answered;
    });
  };
  // The first two addresses' first checks are under way before the flood: on a loaded machine the
  // workers could otherwise take their jobs only after the whole flood was answered.
  signIn(0, 0);
  signIn(1, 0);
  ASSERT_TRUE(gate.waitEntered(2));
  for (std::size_t f = 0; f < flooders.size(); ++f) {
    for (int i = f < 2 ? 1 : 0; i < each; ++i) signIn(f, i);
  }
  // Two under way (one per address at most), six waiting (two per address at most), the rest 503.
  const int total = static_cast<int>(statuses.size());
  ASSERT_TRUE(eventually([&] { return answered >= total - 8; }));
  ASSERT_EQ(answered, total - 8) << testing::PrintToString(statuses);
  ASSERT_TRUE(gate.waitEntered(2));
  std::string owner;
  threads.start([&] { owner = login("owner@x.org", "right", "10.30.0.1"); });
  // The owner takes the place of the newest job of a flooder that holds two; that one is answered 503.
  EXPECT_TRUE(eventually([&] { return answered == total - 7; })) << answered;
  threads.joinAll();
  EXPECT_EQ(owner, accounts::SIGNED_IN);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 7);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), total - 7);
}


using Unknown = ServerFixture;

// A sign-in for an unknown account is checked against a dummy hash, one check like a known account's,
// so its time does not tell the two apart (the times themselves: bench/server).
TEST_P(Unknown, AccountsCostOnePasswordCheckLikeKnownOnes) {
  ASSERT_EQ(create("known@x.org", "right"), accounts::USER_ADDED);
  for (const char* email : {"known@x.org", "nobody@x.org"}) {
    SCOPED_TRACE(email);
    int before = gate.entered();
    EXPECT_EQ(login(email, "wrong", std::string("10.8.0.") + (email[0] == 'k' ? "1" : "2")), accounts::USER_DOES_NOT_EXIST);
    EXPECT_EQ(gate.entered() - before, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SmallPool, ::testing::Values("sqlite", "postgresql"), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, Unknown, ::testing::Values("sqlite", "postgresql"), backendName);

}  // namespace
