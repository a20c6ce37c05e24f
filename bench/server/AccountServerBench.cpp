// Requests per second of the account server on loopback, and the cost of one password hash.
// Run from a Release build: bench_server --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "server/AccountServer.hpp"

namespace {

namespace fs = std::filesystem;

// One server for the whole run, with an account per client thread (one account signing in many times
// at once would meet the throttle, which counts attempts under way).
struct LiveServer {
  LiveServer() : dir(fs::temp_directory_path() / ("bench_accounts_" + std::to_string(getpid()))) {
    fs::create_directories(dir);
    store = std::make_unique<accounts::AccountStore>((dir / "accounts.db").string());
    std::string hash = accounts::passwords::hash("bench password");
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      store->add("bench" + std::to_string(i) + "@x.org", hash);
    }
    accounts::Config config;
    config.port = 0;
    config.log = [](const std::string&) {};
    server = std::make_unique<accounts::AccountServer>(config, *store);
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  ~LiveServer() {
    server->stop();
    thread.join();
    server.reset();
    store.reset();
    fs::remove_all(dir);
  }
  static LiveServer& get() {
    static LiveServer s;
    return s;
  }

  fs::path dir;
  std::unique_ptr<accounts::AccountStore> store;
  std::unique_ptr<accounts::AccountServer> server;
  std::thread thread;
  int port = 0;
};

void requests(benchmark::State& state, const char* path, const std::string& body, const char* expected) {
  httplib::Client cli("127.0.0.1", LiveServer::get().port);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto r = cli.Post(path, body, "application/x-www-form-urlencoded");
    if (!r || r->body != expected) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CheckUser(benchmark::State& state) {
  std::string user = "bench" + std::to_string(state.thread_index()) + "%40x.org";
  requests(state, "/checkuser.php", "systemCall=checkUser&username=" + user, accounts::USER_EXISTS);
}

void BM_SignIn(benchmark::State& state) {
  std::string user = "bench" + std::to_string(state.thread_index()) + "%40x.org";
  requests(state, "/controlpanel.php", "systemCall=checkLogin&username=" + user + "&password=bench%20password",
           accounts::SIGNED_IN);
}

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(accounts::passwords::hash("bench password"));
}

void BM_VerifyPassword(benchmark::State& state) {
  std::string hash = accounts::passwords::hash("bench password");
  for (auto _ : state) benchmark::DoNotOptimize(accounts::passwords::verify(hash, "bench password"));
}

const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_CheckUser)->Threads(1)->Threads(4)->Threads(cores)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SignIn)->Threads(1)->Threads(4)->Threads(cores)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->Threads(cores)->UseRealTime();
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
