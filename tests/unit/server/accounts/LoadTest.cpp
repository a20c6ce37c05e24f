// The server under a flood of sign-ins: what its hashing pool cannot take is answered 503 while the
// pool is still busy, health checks go on, and unknown accounts cost a password check like known ones.
// The times of all this are measured in bench/server.
#include <algorithm>

#include "ServerFixture.hpp"

namespace {

class SmallPool : public ServerFixture {
 protected:
  accounts::Config configure() override {
    accounts::Config c;
    c.hashWorkers = 2;
    c.hashQueue = 2;
    return c;
  }
};

// The pool is held full by the gate: two checks under way, two waiting. Every further sign-in is answered
// 503 before any of those four ends, and health checks are answered all the while.
TEST_P(SmallPool, AFullPoolAnswers503WhileItIsStillBusyAndHealthChecksGoOn) {
  ASSERT_EQ(create("flood@x.org", "right"), accounts::USER_ADDED);
  gate.hold();
  constexpr int flood = 24, held = 4;
  std::vector<int> statuses(flood);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  auto signIn = [&](int i) {
    auto r = post("controlpanel.php", form({{"systemCall", "checkLogin"}, {"username", "flood@x.org"}, {"password", "right"}}),
                  "10.7.0." + std::to_string(i));
    statuses[i] = r ? r->status : 0;
    ++answered;
  };
  for (int i = 0; i < flood; ++i) threads.emplace_back(signIn, i);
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

  gate.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), held);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), flood - held);
  // Once the flood is over, sign-ins are served again.
  EXPECT_EQ(login("flood@x.org", "right", "10.7.1.1"), accounts::SIGNED_IN);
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
