// The server under a flood of sign-ins: it sheds what its hashing pool cannot take with a 503 at once,
// keeps answering health checks, and spends the same time on unknown accounts as on known ones.
#include <algorithm>
#include <barrier>

#include "ServerFixture.hpp"

namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class SmallPool : public ServerFixture {
 protected:
  accounts::Config configure() override {
    accounts::Config c;
    c.hashWorkers = 2;
    c.hashQueue = 2;
    return c;
  }
};

TEST_P(SmallPool, AFloodOfSignInsIsShedWith503WhileHealthChecksGoOn) {
  ASSERT_EQ(create("flood@x.org", "right"), accounts::USER_ADDED);
  constexpr int flood = 24;
  std::barrier start(flood + 1);
  std::vector<int> statuses(flood);
  std::vector<std::chrono::milliseconds> times(flood);
  std::vector<std::thread> threads;
  for (int i = 0; i < flood; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < 4; ++round) {
        auto begin = std::chrono::steady_clock::now();
        auto r = post("controlpanel.php", form({{"systemCall", "checkLogin"}, {"username", "flood@x.org"}, {"password", "right"}}),
                      "10.7.0." + std::to_string(i));
        int status = r ? r->status : 0;
        if (status == 503 || statuses[i] == 0) {
          statuses[i] = status;
          times[i] = since(begin);
        }
      }
    });
  }
  start.arrive_and_wait();
  std::vector<std::chrono::milliseconds> health;
  httplib::Client cli("127.0.0.1", port);
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(20ms);
    auto begin = std::chrono::steady_clock::now();
    auto r = cli.Get(BASE);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    health.push_back(since(begin));
  }
  for (auto& t : threads) t.join();
  EXPECT_LT(median(health), 100ms);
  int shed = 0;
  for (int i = 0; i < flood; ++i) {
    EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 503) << statuses[i];
    if (statuses[i] == 503) {
      ++shed;
      EXPECT_LT(times[i], 1000ms) << "a 503 comes at once";
    }
  }
  EXPECT_GT(shed, 0);
  EXPECT_TRUE(logged("checkLogin 503 busy"));
  // Once the flood is over, sign-ins are served again.
  EXPECT_EQ(login("flood@x.org", "right", "10.7.1.1"), accounts::SIGNED_IN);
}

using Timing = ServerFixture;

// Existing account with a wrong password against an unknown account, interleaved (in turn first) so that
// the load of the machine falls on both alike; each from its own address so the throttle stays out of it.
// Other builds share the machine: a round spoilt by their load is measured again, while a real difference
// (the hash skipped for unknown accounts) fails every round.
TEST_P(Timing, UnknownAccountsTakeAsLongAsKnownOnes) {
  ASSERT_EQ(create("known@x.org", "right"), accounts::USER_ADDED);
  int attempt = 0;
  auto medians = [&] {
    std::vector<double> known, unknown;
    for (int i = 0; i < 15; ++i) {
      for (bool exists : {i % 2 == 0, i % 2 != 0}) {
        ++attempt;
        std::string email = exists ? "known@x.org" : "nobody" + std::to_string(attempt) + "@x.org";
        auto begin = std::chrono::steady_clock::now();
        std::string reply = login(email, "wrong", "10.8." + std::to_string(attempt / 200) + "." + std::to_string(attempt % 200));
        auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(reply, accounts::USER_DOES_NOT_EXIST);
        (exists ? known : unknown).push_back(took);
      }
    }
    return std::pair{median(known), median(unknown)};
  };
  std::string rounds;
  for (int round = 0; round < 3; ++round) {
    auto [k, u] = medians();
    rounds += " known " + std::to_string(k) + " ms, unknown " + std::to_string(u) + " ms;";
    if (std::abs(k - u) < 0.2 * std::max(k, u)) return;
  }
  ADD_FAILURE() << rounds;
}

INSTANTIATE_TEST_SUITE_P(Backends, SmallPool, ::testing::Values("sqlite", "postgresql"), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, Timing, ::testing::Values("sqlite", "postgresql"), backendName);

}  // namespace
