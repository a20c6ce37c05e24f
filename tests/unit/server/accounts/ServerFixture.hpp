#pragma once
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/AccountServer.hpp"
#include "server/SqliteAccountStore.hpp"

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed afterwards.
struct TempDir {
  TempDir() {
    static std::atomic<int> n{0};
    path = fs::temp_directory_path() / ("quillaby_accounts_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// A real server on an ephemeral loopback port, with a clock the test moves by hand and the client's
// address taken from X-Forwarded-For so that one test can speak for several clients.
class ServerFixture : public ::testing::Test {
 protected:
  static constexpr const char* BASE = "/accounts/";

  void SetUp() override {
    store = std::make_unique<accounts::SqliteAccountStore>((dir.path / "accounts.db").string(), [this](const std::string& line) { keep(line); });
    accounts::Config config = configure();
    config.port = 0;
    config.basePath = BASE;
    config.forwardedHeader = "X-Forwarded-For";
    config.clock = [this] { return clockMs.load(); };
    config.log = [this](const std::string& line) { keep(line); };
    server = std::make_unique<accounts::AccountServer>(config, *store);
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }

  // What a test changes of the server's settings before it starts.
  virtual accounts::Config configure() { return {}; }

  void keep(const std::string& line) {
    std::lock_guard lock(logMutex);
    logLines.push_back(line);
  }

  void TearDown() override {
    server->stop();
    thread.join();
  }

  httplib::Result post(const std::string& script, const std::string& body, const std::string& client = "10.0.0.1",
                       const std::string& contentType = "application/x-www-form-urlencoded") {
    httplib::Client cli("127.0.0.1", port);
    // A guard against a hang on a machine loaded by other builds, not a time limit.
    cli.set_read_timeout(60, 0);
    return cli.Post((BASE + script).c_str(), {{"X-Forwarded-For", client}}, body, contentType.c_str());
  }

  // The body of a 200 reply, or a note of what came instead.
  std::string call(const std::string& script, const std::string& body, const std::string& client = "10.0.0.1") {
    auto r = post(script, body, client);
    if (!r) return "<no reply>";
    if (r->status != 200) return "<status " + std::to_string(r->status) + ">";
    return r->body;
  }

  std::string login(const std::string& email, const std::string& password, const std::string& client = "10.0.0.1") {
    return call("controlpanel.php", form({{"systemCall", "checkLogin"}, {"username", email}, {"password", password}}), client);
  }
  std::string check(const std::string& email) {
    return call("checkuser.php", form({{"systemCall", "checkUser"}, {"username", email}}));
  }
  std::string create(const std::string& email, const std::string& password) {
    return call("adduser.php", form({{"systemCall", "createUser"}, {"username", email}, {"password", password}}));
  }

  static std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
      if (!out.empty()) out += '&';
      out += encode(k) + "=" + encode(v);
    }
    return out;
  }
  static std::string encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  }

  // The log line is written just after the reply goes out, so it may trail the reply a little.
  bool logged(const std::string& fragment) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& l : logs()) {
        if (l.find(fragment) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(logMutex);
    return logLines;
  }

  TempDir dir;
  std::unique_ptr<accounts::SqliteAccountStore> store;
  std::unique_ptr<accounts::AccountServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<std::int64_t> clockMs{1'700'000'000'000};
  std::mutex logMutex;
  std::vector<std::string> logLines;
};

inline bool holdsAFailureSentence(const std::string& body) {
  return body.find(accounts::USER_DOES_NOT_EXIST) != std::string::npos ||
         body.find(accounts::ERROR_ADDING_USER) != std::string::npos;
}
