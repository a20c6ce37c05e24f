#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>

#include "server/AccountStore.hpp"
#include "server/Throttle.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace accounts {

// The two sentences the app looks for, and our own answers, which must never contain them.
inline constexpr const char* USER_DOES_NOT_EXIST = "User doesn't exist.";
inline constexpr const char* ERROR_ADDING_USER = "Error adding user.";
inline constexpr const char* SIGNED_IN = "Signed in.";
inline constexpr const char* USER_EXISTS = "User exists.";
inline constexpr const char* USER_ADDED = "User added.";

struct Config {
  std::string host = "127.0.0.1";
  int port = 8787;  // 0: any free port
  std::string basePath = "/";
  std::size_t maxBodyBytes = 16 * 1024;
  std::size_t maxFieldBytes = 320;
  std::chrono::seconds readTimeout{10};
  std::chrono::seconds writeTimeout{10};
  std::chrono::seconds keepAliveTimeout{5};
  int throttleLimit = 10;
  std::chrono::milliseconds throttleWindow{60000};
  Throttle::Clock clock = std::chrono::steady_clock::now;
  // Behind a TLS front on the same machine every peer is the front; it names the client in this header.
  std::string forwardedHeader;
  unsigned threads = 0;      // 0: twice the cores, at least 8
  unsigned hashWorkers = 0;  // hashes at once (each takes 64 MiB); 0: one per core
  // One line per request; the default writes to stderr.
  std::function<void(const std::string&)> log;
};

// "/x/" form of a base path, or an empty string when it holds characters a path must not have here.
std::string normalizeBasePath(const std::string& path);

class AccountServer {
 public:
  AccountServer(Config config, AccountStore& store);
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  // Binds the listening socket and returns its port. Throws std::runtime_error.
  int bind();
  // Serves until stop().
  void run();
  // From any thread but a request's own; returns once run() has returned (or will return at once).
  void stop();

  // http://host:port/base/ of the bound socket.
  std::string baseUrl() const;

 private:
  enum class Op { None, Root, CheckLogin, CheckUser, CreateUser };
  struct Reply;

  void handle(const httplib::Request& req, httplib::Response& res);
  Reply serve(Op op, const httplib::Request& req);
  Reply checkLogin(const std::string& email, const std::string& password, const std::string& client);
  Reply checkUser(const std::string& email);
  Reply createUser(const std::string& email, const std::string& password);
  std::string clientAddress(const httplib::Request& req) const;
  void logRequest(const httplib::Request& req, const httplib::Response& res);

  Config _config;
  AccountStore& _store;
  Throttle _throttle;
  std::unique_ptr<std::counting_semaphore<>> _hashSlots;
  std::unique_ptr<httplib::Server> _http;
  int _port = -1;
  std::atomic<bool> _stopRequested{false};
  std::atomic<bool> _runEntered{false};
  std::atomic<bool> _runExited{false};
};

}  // namespace accounts
