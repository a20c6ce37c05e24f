// The account server on loopback: sign-ins a second at several concurrencies against libsodium's own
// verification rate, unknown against known accounts, health checks during a flood of sign-ins, a
// sign-in's latency while slow and idle connections are held, and memory and the next sign-in under
// header and body attacks.
// Run from a Release build: bench_server --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// With QUILLABY_BENCH_POSTGRES=postgresql://... (an empty database) the sign-ins run on PostgreSQL as
// well, through one instance and through two sharing it.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "server/AccountServer.hpp"
#include "server/Backend.hpp"
#include "server/Email.hpp"
#include "server/Passwords.hpp"
#include "tests/unit/server/accounts/RawHttp.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int ACCOUNTS = 128;

long memoryKb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(std::string(field) + ":", 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// Servers for the whole run on one database with an account per client thread, every client its own
// address (through the forwarded header), and a queue that holds the largest concurrency: the throughput
// of the hashes is measured, not the shedding.
struct LiveServer {
  explicit LiveServer(const std::string& database, int instances = 1)
      : dir(fs::temp_directory_path() / ("bench_accounts_" + std::to_string(getpid()) + "_" + std::to_string(instances))) {
    fs::create_directories(dir);
    std::string db = database.empty() ? (dir / "accounts.db").string() : database;
    auto quiet = [](const std::string&) {};
    for (int i = 0; i < instances; ++i) {
      auto& b = backends.emplace_back(accounts::Backend::open(db, {}, quiet));
      if (i == 0) {
        std::string hash = accounts::passwords::hash("bench password");
        for (int a = 0; a < ACCOUNTS; ++a) {
          std::string email = "bench" + std::to_string(a) + "@x.org";
          b.store->add(email, accounts::email::parse(email)->key, hash);
        }
      }
      accounts::Config config;
      config.port = 0;
      config.log = quiet;
      config.forwardedHeader = "X-Forwarded-For";
      config.hashQueue = 2 * ACCOUNTS;
      config.connectionsPerAddress = 0;
      config.throttle.checksPerWindow = 1 << 30;
      servers.push_back(std::make_unique<accounts::AccountServer>(config, *b.store, b.ledger.get()));
      ports.push_back(servers.back()->bind());
    }
  }
  ~LiveServer() {
    for (auto& s : servers) s->stop();
    servers.clear();
    backends.clear();
    fs::remove_all(dir);
  }
  static LiveServer& get() {
    static LiveServer s("");
    return s;
  }
  int port(int thread) const { return ports[static_cast<std::size_t>(thread) % ports.size()]; }

  fs::path dir;
  std::vector<accounts::Backend> backends;
  std::vector<std::unique_ptr<accounts::AccountServer>> servers;
  std::vector<int> ports;
};

const std::string signInBody(int account) {
  return "systemCall=checkLogin&username=bench" + std::to_string(account) + "%40x.org&password=bench%20password";
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, int p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

double msSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

void signIns(benchmark::State& state, LiveServer& live) {
  httplib::Client cli("127.0.0.1", live.port(state.thread_index()));
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(60, 0);
  httplib::Headers from{{"X-Forwarded-For", "10.0.0." + std::to_string(state.thread_index())}};
  std::string body = signInBody(state.thread_index());
  for (auto _ : state) {
    auto r = cli.Post("/controlpanel.php", from, body, "application/x-www-form-urlencoded");
    if (!r || r->body != accounts::SIGNED_IN) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SignIn(benchmark::State& state) { signIns(state, LiveServer::get()); }

void BM_SignInPostgres(benchmark::State& state, int instances) {
  static std::map<int, std::unique_ptr<LiveServer>> live;
  static std::mutex m;
  LiveServer* server;
  {
    std::lock_guard lock(m);
    auto& slot = live[instances];
    if (!slot) slot = std::make_unique<LiveServer>(std::getenv("QUILLABY_BENCH_POSTGRES"), instances);
    server = slot.get();
  }
  signIns(state, *server);
}

void BM_CheckUser(benchmark::State& state) {
  httplib::Client cli("127.0.0.1", LiveServer::get().port(0));
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  std::string body = "systemCall=checkUser&username=bench" + std::to_string(state.thread_index()) + "%40x.org";
  for (auto _ : state) {
    auto r = cli.Post("/checkuser.php", body, "application/x-www-form-urlencoded");
    if (!r || r->body != accounts::USER_EXISTS) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// libsodium alone: the ceiling of the sign-in rate.
void BM_VerifyPassword(benchmark::State& state) {
  static const std::string hash = accounts::passwords::hash("bench password");
  for (auto _ : state) benchmark::DoNotOptimize(accounts::passwords::verify(hash, "bench password"));
  state.SetItemsProcessed(state.iterations());
}

// 200 idle and 200 slow connections (a header byte a second), from 40 addresses, while one client signs
// in again and again; the counters are the median and the 99th percentile in milliseconds.
void BM_SignInDuringSlowClients(benchmark::State& state) {
  int port = LiveServer::get().port(0);
  std::vector<std::unique_ptr<RawConnection>> idle, slow;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port, "127.0.4." + std::to_string(1 + i / 10)));
    slow.push_back(std::make_unique<RawConnection>(port, "127.0.5." + std::to_string(1 + i / 10)));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string head = "POST /checkuser.php HTTP/1.1\r\nHost: x\r\nContent-Length: 44\r\n";
    for (std::size_t at = 0; !done; at = (at + 1) % head.size()) {
      for (auto& s : slow) s->send(head.substr(at, 1));
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  httplib::Client cli("127.0.0.1", port);
  std::vector<double> ms;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto r = cli.Post("/controlpanel.php", signInBody(0), "application/x-www-form-urlencoded");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    if (!r || r->body != accounts::SIGNED_IN) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  done = true;
  trickle.join();
  state.counters["p50_ms"] = medianOf(ms);
  state.counters["p99_ms"] = percentile(ms, 99);
}

// Wrong passwords for a known account against sign-ins for unknown ones, in turn, each from an address
// of its own so that the throttle stays out of it: the ratio of the medians should be 1.
void BM_UnknownAgainstKnownAccount(benchmark::State& state) {
  int port = LiveServer::get().port(0);
  httplib::Client cli("127.0.0.1", port);
  std::vector<double> known, unknown;
  int n = 0;
  for (auto _ : state) {
    for (bool exists : {n % 2 == 0, n % 2 != 0}) {
      ++n;
      std::string email = exists ? "bench0%40x.org" : "nobody" + std::to_string(n) + "%40x.org";
      httplib::Headers from{{"X-Forwarded-For", "10.8." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250)}};
      auto begin = std::chrono::steady_clock::now();
      auto r = cli.Post("/controlpanel.php", from, "systemCall=checkLogin&username=" + email + "&password=wrong",
                        "application/x-www-form-urlencoded");
      (exists ? known : unknown).push_back(msSince(begin));
      if (!r || r->body != accounts::USER_DOES_NOT_EXIST) state.SkipWithError("unexpected reply");
    }
  }
  state.counters["known_ms"] = medianOf(known);
  state.counters["unknown_ms"] = medianOf(unknown);
  state.counters["unknown_over_known"] = medianOf(unknown) / std::max(medianOf(known), 1e-9);
}

// Health checks while twice as many clients as cores sign in without pause: their median and 99th
// percentile in milliseconds, and how many of the sign-ins were shed with 503.
void BM_HealthChecksDuringASignInFlood(benchmark::State& state) {
  int port = LiveServer::get().port(0);
  std::atomic<bool> done{false};
  std::atomic<int> shed{0}, served{0};
  std::vector<std::thread> flood;
  int clients = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < clients; ++i) {
    flood.emplace_back([&, i] {
      httplib::Client cli("127.0.0.1", port);
      httplib::Headers from{{"X-Forwarded-For", "10.9.0." + std::to_string(i % ACCOUNTS)}};
      while (!done) {
        auto r = cli.Post("/controlpanel.php", from, signInBody(i % ACCOUNTS), "application/x-www-form-urlencoded");
        (r && r->status == 503 ? shed : served)++;
      }
    });
  }
  httplib::Client cli("127.0.0.1", port);
  std::vector<double> ms;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto r = cli.Get("/");
    ms.push_back(msSince(begin));
    if (!r || r->status != 200) state.SkipWithError("health check failed");
  }
  done = true;
  for (auto& t : flood) t.join();
  state.counters["p50_ms"] = medianOf(ms);
  state.counters["p99_ms"] = percentile(ms, 99);
  state.counters["sign_ins_shed"] = shed.load();
  state.counters["sign_ins_served"] = served.load();
}

// An owner signing in again and again from an address of its own while `flooders` addresses sign in
// correctly to their own accounts over 16 connections each, without pause. With the policy as
// configured (`lifted` 0), and with the rate of sign-ins per account and address lifted (1), so that
// the pool's fairness alone holds the flood. Counters: the owner's median and 99th percentile in ms
// and the share of its sign-ins that got in; the flood's replies by kind.
void BM_OwnerDuringAFlood(benchmark::State& state) {
  const int flooders = static_cast<int>(state.range(0));
  const bool lifted = state.range(1) != 0;
  fs::path dir = fs::temp_directory_path() / ("bench_flood_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    auto quiet = [](const std::string&) {};
    auto backend = accounts::Backend::open((dir / "accounts.db").string(), {}, quiet);
    std::string hash = accounts::passwords::hash("bench password");
    for (int a = 1; a <= flooders; ++a) {
      std::string email = "flood" + std::to_string(a) + "@x.org";
      backend.store->add(email, email, hash);
    }
    backend.store->add("owner@x.org", "owner@x.org", hash);
    accounts::Config config;
    config.port = 0;
    config.log = quiet;
    config.forwardedHeader = "X-Forwarded-For";
    config.connectionsPerAddress = 0;
    if (lifted) config.throttle.signInsPerWindow = 1 << 30;
    accounts::AccountServer server(config, *backend.store, backend.ledger.get());
    int port = server.bind();
    std::atomic<bool> done{false};
    std::atomic<int> signedIn{0}, busy{0}, heldBack{0};
    std::vector<std::thread> flood;
    for (int f = 1; f <= flooders; ++f) {
      for (int c = 0; c < 16; ++c) {
        flood.emplace_back([&, f] {
          httplib::Client cli("127.0.0.1", port);
          httplib::Headers from{{"X-Forwarded-For", "10.66.0." + std::to_string(f)}};
          std::string body = "systemCall=checkLogin&username=flood" + std::to_string(f) + "%40x.org&password=bench%20password";
          while (!done) {
            auto r = cli.Post("/controlpanel.php", from, body, "application/x-www-form-urlencoded");
            if (r && r->status == 503) ++busy;
            if (r && r->body == accounts::SIGNED_IN) ++signedIn;
            if (r && r->body == accounts::USER_DOES_NOT_EXIST) ++heldBack;
          }
        });
      }
    }
    httplib::Client owner("127.0.0.1", port);
    owner.set_read_timeout(60, 0);
    httplib::Headers from{{"X-Forwarded-For", "10.77.0.1"}};
    std::vector<double> ms;
    int in = 0;
    for (auto _ : state) {
      auto begin = std::chrono::steady_clock::now();
      auto r = owner.Post("/controlpanel.php", from, "systemCall=checkLogin&username=owner%40x.org&password=bench%20password",
                          "application/x-www-form-urlencoded");
      ms.push_back(msSince(begin));
      in += r && r->body == accounts::SIGNED_IN;
    }
    done = true;
    for (auto& t : flood) t.join();
    server.stop();
    state.counters["owner_p50_ms"] = medianOf(ms);
    state.counters["owner_p99_ms"] = percentile(ms, 99);
    state.counters["owner_in_share"] = ms.empty() ? 0 : static_cast<double>(in) / static_cast<double>(ms.size());
    state.counters["flood_signed_in"] = signedIn.load();
    state.counters["flood_503"] = busy.load();
    state.counters["flood_held_back"] = heldBack.load();
  }
  fs::remove_all(dir);
}

// A guesser held back against checked sign-ins, in turn: the held-back reply should take as long
// (held_back_over_checked near 1), so that it does not tell the guesser he is held back.
void BM_HeldBackAgainstCheckedSignIn(benchmark::State& state) {
  int port = LiveServer::get().port(0);
  httplib::Client cli("127.0.0.1", port);
  auto attempt = [&](const std::string& client, const std::string& password) {
    httplib::Headers from{{"X-Forwarded-For", client}};
    auto begin = std::chrono::steady_clock::now();
    auto r = cli.Post("/controlpanel.php", from, "systemCall=checkLogin&username=bench1%40x.org&password=" + password,
                      "application/x-www-form-urlencoded");
    if (!r || r->body != accounts::USER_DOES_NOT_EXIST) state.SkipWithError("unexpected reply");
    return msSince(begin);
  };
  for (int i = 0; i < 5; ++i) attempt("10.55.0.1", "wrong");
  std::vector<double> checked, heldBack;
  int n = 0;
  for (auto _ : state) {
    ++n;
    checked.push_back(attempt("10.56." + std::to_string(n / 250) + "." + std::to_string(n % 250), "wrong"));
    heldBack.push_back(attempt("10.55.0.1", "wrong"));
  }
  state.counters["checked_ms"] = medianOf(checked);
  state.counters["held_back_ms"] = medianOf(heldBack);
  state.counters["held_back_over_checked"] = medianOf(heldBack) / std::max(medianOf(checked), 1e-9);
}

// Growth of the process's peak memory while 64 connections at once send a million headers each, or
// declare a body of 1 GiB and send 16 MiB of it.
void attack(benchmark::State& state, const std::function<std::string()>& bytes) {
  int port = LiveServer::get().port(0);
  const std::string payload = bytes();
  long before = memoryKb("VmHWM");
  httplib::Client owner("127.0.0.1", port);
  std::vector<double> signIns;
  for (auto _ : state) {
    std::vector<std::thread> attackers;
    for (int i = 0; i < 64; ++i) {
      attackers.emplace_back([&, i] {
        RawConnection c(port, "127.0.6." + std::to_string(1 + i));
        c.send(payload);
        c.receive(1, std::chrono::seconds(5));
      });
    }
    for (auto& t : attackers) t.join();
    auto begin = std::chrono::steady_clock::now();
    auto r = owner.Post("/controlpanel.php", signInBody(0), "application/x-www-form-urlencoded");
    signIns.push_back(msSince(begin));
    if (!r || r->body != accounts::SIGNED_IN) state.SkipWithError("the sign-in after the attack failed");
  }
  // The sign-in that follows each round of the attack.
  state.counters["sign_in_after_ms"] = medianOf(signIns);
  state.counters["peak_growth_MB"] = static_cast<double>(memoryKb("VmHWM") - before) / 1024.0;
}

void BM_MemoryUnderHeaderFlood(benchmark::State& state) {
  attack(state, [] {
    std::string out = "POST /checkuser.php HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 1'000'000; ++i) out += "X-Filler: a\r\n";
    return out + "\r\n";
  });
}

void BM_MemoryUnderBodyFlood(benchmark::State& state) {
  attack(state, [] {
    return "POST /checkuser.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" +
           std::string(16 << 20, 'a');
  });
}

const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_SignIn)->Threads(1)->Threads(8)->Threads(32)->Threads(ACCOUNTS)->UseRealTime()->MinTime(3.0);
// PostgreSQL only when a database is given.
const int postgresBenchmarks = [] {
  if (!std::getenv("QUILLABY_BENCH_POSTGRES")) return 0;
  for (int instances : {1, 2}) {
    benchmark::RegisterBenchmark(instances == 1 ? "BM_SignInPostgres/one_instance" : "BM_SignInPostgres/two_instances",
                                 BM_SignInPostgres, instances)
        ->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(3.0);
  }
  return 2;
}();
BENCHMARK(BM_VerifyPassword)->Threads(1)->Threads(cores)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CheckUser)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OwnerDuringAFlood)->ArgsProduct({{0, 3, 10}, {0, 1}})->ArgNames({"flooders", "rate_lifted"})->Iterations(30)->UseRealTime();
BENCHMARK(BM_HeldBackAgainstCheckedSignIn)->Iterations(40)->UseRealTime();
BENCHMARK(BM_UnknownAgainstKnownAccount)->Iterations(40)->UseRealTime();
BENCHMARK(BM_HealthChecksDuringASignInFlood)->Iterations(200)->UseRealTime();
BENCHMARK(BM_SignInDuringSlowClients)->Iterations(60)->UseRealTime();
BENCHMARK(BM_MemoryUnderHeaderFlood)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MemoryUnderBodyFlood)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
