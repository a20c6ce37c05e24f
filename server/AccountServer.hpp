#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/AccountStore.hpp"
#include "server/Acceptor.hpp"
#include "server/Email.hpp"
#include "server/Passwords.hpp"
#include "server/Throttle.hpp"
#include "server/Timer.hpp"
#include "server/ThrottleLedger.hpp"
#include "server/WorkPool.hpp"

struct MHD_Daemon;
struct MHD_Connection;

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
  // A request's line and headers must fit in the connection's memory, and may be this many at most.
  std::size_t connectionMemoryBytes = 16 * 1024;
  unsigned maxHeaders = 48;
  // From the connection's start, or the end of its previous reply, to the whole request; time spent
  // waiting for a password hash does not count.
  std::chrono::milliseconds requestDeadline{10000};
  // Silence on a connection, kept alive or stalled, that ends it.
  std::chrono::seconds idleTimeout{5};
  unsigned maxConnections = 0;         // 0: as many as the open-file limit allows, up to 10000
  unsigned connectionsPerAddress = 32;  // per address group; 0: no limit (behind a front, every connection is the front's)
  unsigned httpThreads = 0;             // 0: up to 4
  unsigned hashWorkers = 0;             // hashes at once (each takes 64 MiB); 0: one per core
  std::size_t hashQueue = 0;            // 0: four per worker, at least 16
  // A password against its stored hash; tests slow it down to hold the pool full.
  std::function<bool(const std::string& hash, const std::string& password)> verifyPassword = passwords::verify;
  ThrottlePolicy throttle;
  // A held-back sign-in is answered after about the time a checked one takes, so that a guesser cannot
  // tell it was held back. Tests that drive their clock through hundreds of them turn this off.
  bool heldBackLikeChecked = true;
  Throttle::Clock clock = Throttle::systemClock;
  // Behind a TLS front on the same machine every peer is the front; it names the client in this header.
  std::string forwardedHeader;
  // One line per request; the default writes to stderr.
  std::function<void(const std::string&)> log;
};

// "/x/" form of a base path, or an empty string when it holds characters a path must not have here.
std::string normalizeBasePath(const std::string& path);

// The three account requests over HTTP (libmicrohttpd: event-driven, so slow and idle connections cost
// memory, not threads). Password hashes and database look-ups run in bounded pools off the network
// threads; health checks never wait for them.
class AccountServer {
 public:
  // The ledger keeps the throttle's counts; without one they stay in this instance's memory.
  AccountServer(Config config, AccountStore& store, ThrottleLedger* ledger = nullptr);
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  // Listens and starts serving; returns the port. Throws std::runtime_error.
  int bind();
  // Returns once stop() has been called.
  void run();
  // From any thread but a request's own.
  void stop();

  // http://host:port/base/ of the bound socket.
  std::string baseUrl() const;

  struct Exchange;
  struct Link;

 private:
  enum class Op { None, Root, CheckLogin, CheckUser, CreateUser };
  struct Reply;
  // A request whose connection is suspended while a pool or the timer has it.
  struct Pending {
    MHD_Connection* connection;
    Link* link;
    Exchange* exchange;
  };
  using Duration = std::chrono::steady_clock::duration;

  friend struct Hooks;

  bool request(MHD_Connection* c, const char* url, const char* method, const char* data, std::size_t* size, void** context);
  std::optional<Reply> screen(MHD_Connection* c, Exchange& ex, const std::string& method);
  std::optional<Reply> dispatch(MHD_Connection* c, Exchange& ex);
  std::optional<Reply> signIn(Pending pending, const std::string& key, const std::string& password, const std::string& group);
  void settleQuietly(const std::string& key, const std::string& group, Throttle::Outcome outcome);
  void recordCheckTime(Duration took);
  Duration typicalCheckTime();
  Reply checkUser(const std::string& key);
  Reply createUser(const email::Address& address, const std::string& password);
  std::optional<Reply> guarded(const std::function<std::optional<Reply>()>& work);
  void finish(const Pending& pending, Reply reply);
  bool send(MHD_Connection* c, Exchange& ex, const Reply& reply);
  std::string clientAddress(MHD_Connection* c) const;
  void watch();

  Config _config;
  AccountStore& _store;
  std::unique_ptr<ThrottleLedger> _ownLedger;
  Throttle _throttle;
  std::string _dummyHash;
  std::unique_ptr<WorkPool> _hashing;
  std::unique_ptr<WorkPool> _lookups;
  Timer _timer;  // held-back sign-ins wait here, not in a pool
  std::mutex _checkTimesMutex;
  std::vector<Duration> _checkTimes;  // of the latest checked sign-ins
  std::size_t _nextCheckTime = 0;
  MHD_Daemon* _daemon = nullptr;
  std::unique_ptr<Acceptor> _acceptor;
  int _port = -1;

  std::mutex _linksMutex;
  std::unordered_set<Link*> _links;
  struct Handed {
    std::chrono::steady_clock::time_point accepted;
    std::string group;
  };
  std::unordered_map<int, Handed> _handedOver;  // by descriptor, until the library reports it started
  std::mutex _stopMutex;
  std::condition_variable _stopped;
  bool _stopRequested = false;
  std::thread _watchdog;
};

}  // namespace accounts
