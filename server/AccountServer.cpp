#include "server/AccountServer.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sched.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "server/AddressGroup.hpp"
#include "server/Email.hpp"
#include "server/Form.hpp"
#include "server/MemoryLedger.hpp"
#include "server/Passwords.hpp"
#include "server/Replies.hpp"

namespace accounts {
namespace {

using SteadyClock = std::chrono::steady_clock;

void stderrLine(const std::string& line) {
  // Network threads and pool workers both log; the lock keeps their lines from mixing.
  static std::mutex m;
  std::lock_guard lock(m);
  std::cerr << line << '\n';
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Parameters after the semicolon are ignored and case does not matter, so a type followed by ";
// charset=utf-8" still counts as a form.
bool isFormBody(const std::string& contentType) {
  return lower(trim(contentType.substr(0, contentType.find(';')))) == "application/x-www-form-urlencoded";
}

// Addresses only: a misconfigured header must not be able to write into the log.
std::string addressText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':') out.push_back(c);
  }
  return out.empty() ? "?" : out.substr(0, 64);
}

// The largest backlog the system allows: bursts of connections wait in the kernel, not in retries.
unsigned systemBacklog() {
  // Stays 0 when the file cannot be read, and SOMAXCONN is then used.
  unsigned value = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> value;
  return value > 0 ? value : SOMAXCONN;
}

// The CPUs this process may run on (taskset, cgroup cpusets), not all the machine has: a pool sized
// for more only makes the hashes queue on fewer cores while each holds its 64 MiB.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Without a configured limit, it follows from the process's descriptor limit, leaving 64 for other
// files and sockets: 1024 descriptors give 960 connections. Limits of 128 or less give 64, and
// 10000 is the ceiling.
unsigned connectionLimit(unsigned configured) {
  if (configured) return configured;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  rlim_t spare = files.rlim_cur > 128 ? files.rlim_cur - 64 : 64;
  return static_cast<unsigned>(std::min<rlim_t>(spare, 10000));
}

// What the first call of a request sees of its headers.
struct HeaderFacts {
  const std::string* forwardedName = nullptr;
  std::optional<std::string> contentLength, contentEncoding, contentType, forwarded;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& f = *static_cast<HeaderFacts*>(cls);
  std::string name = lower(key ? key : "");
  std::string v = value ? value : "";
  if (name == "content-length") f.contentLength = v;
  if (name == "content-encoding") f.contentEncoding = v;
  if (name == "content-type") f.contentType = v;
  // The front appends its line last; the last one is the peer it saw.
  if (f.forwardedName && name == *f.forwardedName) f.forwarded = v;
  return MHD_YES;
}

HeaderFacts headerFacts(MHD_Connection* c, const std::string* forwardedName) {
  HeaderFacts f;
  f.forwardedName = forwardedName;
  MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &f);
  return f;
}

}  // namespace

std::string requestLogLine(const std::string& op, int status, std::string outcome, const std::string& client, long ms) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::replace(outcome.begin(), outcome.end(), ' ', '-');
  return std::string(stamp) + " " + op + " " + std::to_string(status) + " " + outcome + " client=" + addressText(client) +
         " ms=" + std::to_string(ms);
}

// The text goes to the client, while the outcome appears in the log alone.
struct AccountServer::Reply {
  int status;
  std::string text;
  std::string outcome;
  // The request's framing is in doubt, or its body was left unread: the connection ends with it.
  bool close = false;
};

struct AccountServer::Link {
  int fd = -1;
  std::string group;  // of the peer, for the acceptor's counts
  // Where the deadline counts from: the opening of the connection, the end of its last request, or
  // the moment a job gave it back.
  SteadyClock::time_point since;
  bool parked = false;  // waiting for a pool; its deadline is on hold
  bool cut = false;
};

struct AccountServer::Exchange {
  Op op = Op::None;
  std::string method;
  std::string client;
  std::string group;  // the client's address group: what every per-address limit counts
  std::string body;
  std::size_t received = 0;
  SteadyClock::time_point start;
  Link* link = nullptr;
  bool dispatched = false;
  bool sent = false;
  std::optional<Reply> reply;  // from a pool, before the connection is resumed
};

struct Hooks {
  static MHD_Result request(void* self, MHD_Connection* c, const char* url, const char* method, const char*,
                            const char* data, std::size_t* size, void** context) {
    return static_cast<AccountServer*>(self)->request(c, url, method, data, size, context) ? MHD_YES : MHD_NO;
  }
  static void completed(void* self, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    auto* server = static_cast<AccountServer*>(self);
    auto* ex = static_cast<AccountServer::Exchange*>(*context);
    if (!ex) return;
    {
      std::lock_guard lock(server->_linksMutex);
      if (server->_links.count(ex->link)) ex->link->since = SteadyClock::now();
    }
    delete ex;
    *context = nullptr;
  }
  static void connection(void* self, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode what) {
    auto* server = static_cast<AccountServer*>(self);
    std::string ended;
    {
      std::lock_guard lock(server->_linksMutex);
      if (what == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* link = new AccountServer::Link;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        link->fd = info ? info->connect_fd : -1;
        link->since = SteadyClock::now();
        // Its deadline runs from the accept, header block included.
        auto handed = server->_handedOver.find(link->fd);
        if (handed != server->_handedOver.end()) {
          link->since = handed->second.accepted;
          link->group = handed->second.group;
          server->_handedOver.erase(handed);
        }
        server->_links.insert(link);
        *context = link;
        return;
      }
      if (!*context) return;
      // The library closes the socket only after this: the watchdog never touches a reused descriptor.
      auto* link = static_cast<AccountServer::Link*>(*context);
      ended = link->group;
      server->_links.erase(link);
      delete link;
      *context = nullptr;
    }
    server->_acceptor->ended(ended);
  }
};

// Returns the path with a slash at both ends, or an empty string when it is not acceptable:
// "app/v1" becomes "/app/v1/" and an empty path becomes "/". The slashes are added first, so a
// trailing ".." is caught by the same search as one in the middle.
std::string normalizeBasePath(const std::string& path) {
  std::string p = path;
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (p.back() != '/') p.push_back('/');
  for (char c : p) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')) {
      return "";
    }
  }
  if (p.find("//") != std::string::npos || p.find("/../") != std::string::npos || p.find("/./") != std::string::npos) {
    return "";
  }
  return p;
}

namespace {

std::unique_ptr<ThrottleLedger> ownLedger(ThrottleLedger* given, const ThrottlePolicy& policy) {
  if (given) return nullptr;
  return std::make_unique<MemoryLedger>(THROTTLE_CAPACITY, policy.retainMs(), policy.keepFrom());
}

// Queued sign-ins wait for a thread, not for memory: a queue of several per thread costs little, and
// leaves room for clients beyond the few that fill the threads.
std::size_t hashQueue(std::size_t configured, unsigned workers) { return configured ? configured : std::max<std::size_t>(4 * workers, 16); }

}  // namespace

AccountServer::AccountServer(Config config, AccountStore& store, ThrottleLedger* ledger)
    : _config(std::move(config)),
      _store(store),
      _ownLedger(ownLedger(ledger, _config.throttle)),
      _throttle(_config.throttle, ledger ? *ledger : *_ownLedger, _config.clock) {
  std::string base = normalizeBasePath(_config.basePath);
  if (base.empty()) throw std::runtime_error("base path may hold only letters, digits and - _ . ~ /");
  _config.basePath = base;
  _config.forwardedHeader = lower(_config.forwardedHeader);
  if (!_config.log) _config.log = stderrLine;
  // Unknown accounts are checked against this, so they take as long as known ones.
  unsigned char random[32];
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  randombytes_buf(random, sizeof random);
  _dummyHash = passwords::hash(std::string(reinterpret_cast<char*>(random), sizeof random));
  // The first guess at a checked sign-in's time, until real ones are measured.
  auto begin = SteadyClock::now();
  passwords::verify(_dummyHash, "");
  _checkTimes.assign(1, SteadyClock::now() - begin);
  unsigned workers = _config.hashWorkers ? _config.hashWorkers : usableCores();
  _hashing = std::make_unique<WorkPool>(workers, hashQueue(_config.hashQueue, workers));
  _lookups = std::make_unique<WorkPool>(4, 256);
}

AccountServer::~AccountServer() { stop(); }

int AccountServer::bind() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(_config.port);
  if (getaddrinfo(_config.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("cannot listen on " + _config.host + ":" + port + ": unknown address");
  }
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);

  unsigned threads = _config.httpThreads ? _config.httpThreads : std::min(4u, usableCores());
  unsigned connections = connectionLimit(_config.maxConnections);
  // The acceptor listens and hands each connection over once its header block has passed.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
  MHD_OptionItem options[] = {
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(_config.connectionMemoryBytes), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connections + 16), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(_config.idleTimeout.count()), nullptr},
      {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(threads), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Hooks::completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Hooks::connection), this},
      {MHD_OPTION_END, 0, nullptr},
  };
  _daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Hooks::request, this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (!_daemon) throw std::runtime_error("cannot start the HTTP daemon");

  Acceptor::Settings settings;
  settings.maxHeaderBytes = _config.connectionMemoryBytes;
  settings.maxHeaders = _config.maxHeaders;
  settings.deadline = _config.requestDeadline;
  settings.idle = _config.idleTimeout;
  settings.maxConnections = connections;
  settings.perGroup = _config.connectionsPerAddress;
  settings.ipv6PrefixBits = _config.throttle.ipv6PrefixBits;
  auto handoff = [this](int fd, const sockaddr_storage& peer, socklen_t length, const std::string& group, Acceptor::Clock::time_point at) {
    {
      std::lock_guard lock(_linksMutex);
      _handedOver[fd] = {at, group};
    }
    if (MHD_add_connection(_daemon, fd, reinterpret_cast<const sockaddr*>(&peer), length) == MHD_YES) return true;
    std::lock_guard lock(_linksMutex);
    _handedOver.erase(fd);
    return false;
  };
  auto refused = [this](int status, const std::string& outcome, const std::string& peer, Acceptor::Clock::time_point at) {
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - at).count());
    _config.log(requestLogLine("-", status, outcome, peer, ms));
  };
  _acceptor = std::make_unique<Acceptor>(settings, handoff, refused);
  try {
    _port = _acceptor->start(address, systemBacklog());
  } catch (const std::exception& e) {
    MHD_stop_daemon(_daemon);
    _daemon = nullptr;
    throw std::runtime_error("cannot listen on " + _config.host + ":" + port + ": " + e.what());
  }
  _watchdog = std::thread([this] { watch(); });
  _config.log("serving " + baseUrl() + "; network threads " + std::to_string(threads) + ", hash workers " +
              std::to_string(_hashing->workers()) + ", hash queue " + std::to_string(_hashing->queueLength()));
  return _port;
}

// Blocks until stop() is called. The predicate also covers a stop() that came before the wait
// began.
void AccountServer::run() {
  std::unique_lock lock(_stopMutex);
  _stopped.wait(lock, [this] { return _stopRequested; });
}

void AccountServer::stop() {
  {
    std::lock_guard lock(_stopMutex);
    if (_stopRequested && !_daemon) return;
    _stopRequested = true;
  }
  _stopped.notify_all();
  if (_acceptor) _acceptor->stop();
  // Queued work still answers its connections, which must all be resumed before the daemon stops:
  // look-ups may pass sign-ins on to the hashes, and held-back ones wait in the timer.
  _lookups->close();
  _hashing->close();
  _timer.close();
  if (_watchdog.joinable()) _watchdog.join();
  if (_daemon) MHD_stop_daemon(_daemon);
  _daemon = nullptr;
}

// An IPv6 address gets brackets, so that its colons are not taken for the one before the port.
std::string AccountServer::baseUrl() const {
  std::string host = _config.host.find(':') != std::string::npos ? "[" + _config.host + "]" : _config.host;
  return "http://" + host + ":" + std::to_string(_port) + _config.basePath;
}

// Cuts connections past their deadline. shutdown() rather than close(): the library notices, cleans up
// and closes the descriptor itself.
void AccountServer::watch() {
  // The wait lets go of this lock while it sleeps, so stop() can set the flag. Checks are 100 ms
  // apart, so a connection may outlive its deadline by about that much.
  std::unique_lock stopLock(_stopMutex);
  while (!_stopped.wait_for(stopLock, std::chrono::milliseconds(100), [this] { return _stopRequested; })) {
    auto now = SteadyClock::now();
    std::lock_guard lock(_linksMutex);
    for (Link* link : _links) {
      // A parked connection waits on the server rather than the client, so its time does not
      // count. The cut flag keeps a connection from being shut down again on each pass until the
      // library removes it.
      if (!link->parked && !link->cut && now - link->since > _config.requestDeadline) {
        ::shutdown(link->fd, SHUT_RDWR);
        link->cut = true;
      }
    }
  }
}

std::string AccountServer::clientAddress(MHD_Connection* c) const {
  if (!_config.forwardedHeader.empty()) {
    auto facts = headerFacts(c, &_config.forwardedHeader);
    if (facts.forwarded) {
      // The front appends the peer it saw; earlier entries come from the client and prove nothing.
      const std::string& value = *facts.forwarded;
      auto comma = value.rfind(',');
      return trim(value.substr(comma == std::string::npos ? 0 : comma + 1));
    }
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info && info->client_addr ? Acceptor::peerText(info->client_addr) : "?";
}

bool AccountServer::request(MHD_Connection* c, const char* url, const char* method, const char* data, std::size_t* size,
                            void** context) {
  auto* ex = static_cast<Exchange*>(*context);
  if (!ex) {
    ex = new Exchange;
    *context = ex;
    ex->start = SteadyClock::now();
    ex->method = method ? method : "";
    ex->client = clientAddress(c);
    ex->group = addressGroup(ex->client, _config.throttle.ipv6PrefixBits);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    ex->link = info ? static_cast<Link*>(info->socket_context) : nullptr;
    std::string path = url ? url : "";
    const std::string& base = _config.basePath;
    if (path == base) {
      ex->op = Op::Root;
    } else if (path.size() > base.size() && path.compare(0, base.size(), base) == 0) {
      std::string script = path.substr(base.size());
      if (script == "controlpanel.php") ex->op = Op::CheckLogin;
      if (script == "checkuser.php") ex->op = Op::CheckUser;
      if (script == "adduser.php") ex->op = Op::CreateUser;
    }
    if (auto refusal = screen(c, *ex, ex->method)) {
      // A body too large or in an encoding never decoded is refused before a byte of it is read; any
      // other refusal waits for the (bounded) body.
      if (refusal->close) return send(c, *ex, *refusal);
      ex->reply = std::move(refusal);
    }
    return true;
  }
  if (ex->sent) {
    *size = 0;
    return true;
  }
  if (*size) {
    ex->received += *size;
    if (ex->received > _config.maxBodyBytes) {
      *size = 0;
      return send(c, *ex, {413, shortText(413), "too-large", true});
    }
    if (!ex->reply) ex->body.append(data, *size);
    *size = 0;
    return true;
  }
  if (ex->reply) return send(c, *ex, *ex->reply);
  if (ex->dispatched) return true;
  if (auto reply = dispatch(c, *ex)) return send(c, *ex, *reply);
  return true;
}

// The framing was judged before the library parsed it (Acceptor); here are the limits of content.
std::optional<AccountServer::Reply> AccountServer::screen(MHD_Connection* c, Exchange& ex, const std::string& method) {
  HeaderFacts f = headerFacts(c, nullptr);
  // Nothing is inflated: a few hundred compressed bytes can stand for gigabytes.
  if (f.contentEncoding) return Reply{415, "Content encodings are not accepted.", "content-encoding", true};
  if (f.contentLength && std::stoull(trim(*f.contentLength)) > _config.maxBodyBytes) return Reply{413, shortText(413), "too-large", true};
  switch (ex.op) {
    case Op::None: return Reply{404, shortText(404), "not-found"};
    case Op::Root:
      if (method == "GET" || method == "HEAD") return Reply{200, "Quillaby accounts.", "ok"};
      return Reply{405, shortText(405), "method-not-allowed"};
    default:
      if (method != "POST") return Reply{405, shortText(405), "method-not-allowed"};
      if (!isFormBody(f.contentType.value_or(""))) return Reply{415, "Expected a form.", "not-a-form"};
      return std::nullopt;
  }
}

std::optional<AccountServer::Reply> AccountServer::dispatch(MHD_Connection* c, Exchange& ex) {
  static const char* const names[] = {"-", "-", "checkLogin", "checkUser", "createUser"};
  Op op = ex.op;
  Form form;
  std::string error;
  if (!parseForm(ex.body, _config.maxFieldBytes, form, error)) return Reply{400, "Bad request: " + error + ".", "bad-request:" + error};
  bool wantsPassword = op != Op::CheckUser;
  const std::string* fields[3] = {nullptr, nullptr, nullptr};  // systemCall, username, password
  for (const auto& [name, value] : form) {
    int slot = name == "systemCall" ? 0 : name == "username" ? 1 : name == "password" && wantsPassword ? 2 : -1;
    if (slot < 0) return Reply{400, "Bad request: unexpected field.", "bad-request:unexpected field"};
    if (fields[slot]) return Reply{400, "Bad request: repeated field.", "bad-request:repeated field"};
    fields[slot] = &value;
  }
  if (!fields[0] || !fields[1] || (wantsPassword && !fields[2])) return Reply{400, "Bad request: missing field.", "bad-request:missing field"};
  if (*fields[0] != names[static_cast<int>(op)]) return Reply{400, "Bad request: wrong systemCall.", "bad-request:wrong systemCall"};
  std::string password = wantsPassword ? *fields[2] : "";
  email::Refusal why;
  auto address = email::parse(*fields[1], &why);
  if (why == email::Refusal::Characters) return Reply{400, "Bad request: the e-mail holds characters it cannot have.", "bad-request:e-mail"};
  // What is no address cannot be an account: the app shows its usual sentence.
  if (!address) return Reply{200, op == Op::CreateUser ? ERROR_ADDING_USER : USER_DOES_NOT_EXIST, "not-an-address"};
  if (op == Op::CreateUser && password.empty()) return Reply{200, ERROR_ADDING_USER, "refused-empty"};

  Pending pending{c, ex.link, &ex};
  std::string group = ex.group;
  WorkPool* pool = op == Op::CheckUser ? _lookups.get() : op == Op::CreateUser ? _hashing.get() : _lookups.get();
  std::function<std::optional<Reply>()> work;
  // The throttle's counts and the accounts may live in the database: they are read in the pools, off
  // the network threads.
  switch (op) {
    case Op::CheckLogin:
      work = [this, pending, key = address->key, password, group] { return signIn(pending, key, password, group); };
      break;
    case Op::CheckUser:
      work = [this, key = address->key, group]() -> std::optional<Reply> {
        if (!_throttle.takeQuota(Throttle::Quota::Check, group)) return Reply{429, shortText(429), "over-quota"};
        return checkUser(key);
      };
      break;
    default:
      work = [this, a = *address, password, group]() -> std::optional<Reply> {
        if (!_throttle.takeQuota(Throttle::Quota::Create, group)) return Reply{429, shortText(429), "over-quota"};
        return createUser(a, password);
      };
      break;
  }
  auto park = [&] {
    {
      std::lock_guard lock(_linksMutex);
      if (ex.link) ex.link->parked = true;
    }
    MHD_suspend_connection(c);
  };
  bool queued = pool->trySubmit(
      group,
      [this, pending, work] {
        if (auto reply = guarded(work)) finish(pending, *reply);
      },
      [this, pending] { finish(pending, {503, shortText(503), "busy"}); }, park);
  if (!queued) return Reply{503, shortText(503), "busy"};
  ex.dispatched = true;
  return std::nullopt;
}

// A sign-in takes its place in the throttle first; a held-back one is answered after about the time
// a checked one takes, so that a guesser cannot tell. The password is checked in the hashing pool.
std::optional<AccountServer::Reply> AccountServer::signIn(Pending pending, const std::string& key, const std::string& password,
                                                          const std::string& group) {
  auto retry = [this, pending, key, password, group] {
    auto again = [this, pending, key, password, group] {
      if (auto reply = guarded([&] { return signIn(pending, key, password, group); })) finish(pending, *reply);
    };
    if (!_lookups->trySubmit(group, again, [this, pending] { finish(pending, {503, shortText(503), "busy"}); })) {
      finish(pending, {503, shortText(503), "busy"});
    }
  };
  auto verdict = _throttle.reserveSignIn(key, group, retry);
  if (verdict == Throttle::Verdict::Wait) return std::nullopt;
  if (verdict == Throttle::Verdict::HeldBack) {
    auto wait = _config.heldBackLikeChecked ? typicalCheckTime() - (SteadyClock::now() - pending.exchange->start) : SteadyClock::duration::zero();
    _timer.after(std::max(wait, SteadyClock::duration::zero()), [this, pending] { finish(pending, {200, USER_DOES_NOT_EXIST, "throttled"}); });
    return std::nullopt;
  }
  std::optional<std::string> hash;
  try {
    hash = _store.passwordHash(key);
  } catch (...) {
    settleQuietly(key, group, Throttle::Outcome::NotChecked);
    throw;
  }
  auto check = [this, pending, key, password, group, hash] {
    std::function<std::optional<Reply>()> verify = [&]() -> std::optional<Reply> {
      // Unknown accounts cost one verification too, so the time of the reply does not tell them apart.
      bool ok = false;
      try {
        ok = _config.verifyPassword(hash ? *hash : _dummyHash, password) && hash;
      } catch (...) {
        settleQuietly(key, group, Throttle::Outcome::NotChecked);
        throw;
      }
      _throttle.settleSignIn(key, group, ok ? Throttle::Outcome::Succeeded : Throttle::Outcome::Failed);
      return ok ? Reply{200, SIGNED_IN, "signed-in"} : Reply{200, USER_DOES_NOT_EXIST, "wrong-login"};
    };
    auto reply = guarded(verify);
    recordCheckTime(SteadyClock::now() - pending.exchange->start);
    finish(pending, *reply);
  };
  auto busy = [this, pending, key, group] {
    settleQuietly(key, group, Throttle::Outcome::NotChecked);
    finish(pending, {503, shortText(503), "busy"});
  };
  if (!_hashing->trySubmit(group, check, busy)) busy();
  return std::nullopt;
}

void AccountServer::settleQuietly(const std::string& key, const std::string& group, Throttle::Outcome outcome) {
  try {
    _throttle.settleSignIn(key, group, outcome);
  } catch (const std::exception& e) {
    _config.log(std::string("error: ") + e.what());
  }
}

void AccountServer::recordCheckTime(SteadyClock::duration took) {
  std::lock_guard lock(_checkTimesMutex);
  if (_checkTimes.size() < 64) {
    _checkTimes.push_back(took);
  } else {
    _checkTimes[_nextCheckTime++ % _checkTimes.size()] = took;
  }
}

// One of the latest checked sign-ins' times, drawn at random, so that held-back replies spread as
// checked ones do.
SteadyClock::duration AccountServer::typicalCheckTime() {
  static thread_local std::mt19937 random(std::random_device{}());
  std::lock_guard lock(_checkTimesMutex);
  return _checkTimes[std::uniform_int_distribution<std::size_t>(0, _checkTimes.size() - 1)(random)];
}

void AccountServer::finish(const Pending& pending, Reply reply) {
  pending.exchange->reply = std::move(reply);
  {
    std::lock_guard lock(_linksMutex);
    if (pending.link) {
      pending.link->parked = false;
      pending.link->since = SteadyClock::now();
    }
  }
  MHD_resume_connection(pending.connection);
}

std::optional<AccountServer::Reply> AccountServer::guarded(const std::function<std::optional<Reply>()>& work) {
  try {
    return work();
  } catch (const AccountStore::Unavailable& e) {
    _config.log(std::string("error: ") + e.what());
    return Reply{503, shortText(503), "database-unavailable"};
  } catch (const std::exception& e) {
    _config.log(std::string("error: ") + e.what());
    return Reply{500, shortText(500), "server-error"};
  }
}

AccountServer::Reply AccountServer::checkUser(const std::string& key) {
  return _store.exists(key) ? Reply{200, USER_EXISTS, "exists"} : Reply{200, USER_DOES_NOT_EXIST, "unknown"};
}

AccountServer::Reply AccountServer::createUser(const email::Address& address, const std::string& password) {
  // Spares the hash for the common case; the uniqueness of the key settles a race.
  if (_store.exists(address.key)) return {200, ERROR_ADDING_USER, "refused-exists"};
  if (!_store.add(address.text, address.key, passwords::hash(password))) return {200, ERROR_ADDING_USER, "refused-exists"};
  return {200, USER_ADDED, "created"};
}

bool AccountServer::send(MHD_Connection* c, Exchange& ex, const Reply& reply) {
  ex.sent = true;
  MHD_Response* r = MHD_create_response_from_buffer(reply.text.size(), const_cast<char*>(reply.text.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return false;
  MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  if (reply.status == 405) MHD_add_response_header(r, "Allow", ex.op == Op::Root ? "GET, HEAD" : "POST");
  // One request a connection: every header block that reaches the library has been judged first.
  MHD_add_response_header(r, "Connection", "close");
  bool queued = MHD_queue_response(c, static_cast<unsigned>(reply.status), r) == MHD_YES;
  MHD_destroy_response(r);

  static const char* const names[] = {"-", "-", "checkLogin", "checkUser", "createUser"};
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - ex.start).count());
  _config.log(requestLogLine(names[static_cast<int>(ex.op)], reply.status, reply.outcome, ex.client, ms));
  return queued;
}

}  // namespace accounts
