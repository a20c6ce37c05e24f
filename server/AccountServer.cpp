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
#include <iostream>
#include <stdexcept>
#include <vector>

#include "server/Email.hpp"
#include "server/Form.hpp"
#include "server/MemoryLedger.hpp"
#include "server/Passwords.hpp"

namespace accounts {
namespace {

using SteadyClock = std::chrono::steady_clock;

void stderrLine(const std::string& line) {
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

const char* shortText(int status) {
  switch (status) {
    case 400: return "Bad request.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 413: return "Request too large.";
    case 415: return "Unsupported content.";
    case 429: return "Too many requests.";
    case 431: return "Too many or too large headers.";
    case 503: return "Server busy, try again.";
    default: return status >= 500 ? "Server error." : "Request refused.";
  }
}

// The largest backlog the system allows: bursts of connections wait in the kernel, not in retries.
unsigned systemBacklog() {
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
  unsigned count = 0;
  std::vector<std::string> contentLengths;
  std::optional<std::string> transferEncoding, contentEncoding, contentType, forwarded;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto& f = *static_cast<HeaderFacts*>(cls);
  ++f.count;
  std::string name = lower(key ? key : "");
  std::string v = value ? value : "";
  if (name == "content-length") f.contentLengths.push_back(v);
  if (name == "transfer-encoding") f.transferEncoding = v;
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

bool isDecimal(const std::string& s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

struct AccountServer::Reply {
  int status;
  std::string text;
  std::string outcome;
  // The request's framing is in doubt, or its body was left unread: the connection ends with it.
  bool close = false;
};

struct AccountServer::Link {
  int fd = -1;
  SteadyClock::time_point since;
  bool parked = false;  // waiting for a pool; its deadline is on hold
  bool cut = false;
};

struct AccountServer::Exchange {
  Op op = Op::None;
  std::string method;
  std::string client;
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
    std::lock_guard lock(server->_linksMutex);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* link = new AccountServer::Link;
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      link->fd = info ? info->connect_fd : -1;
      link->since = SteadyClock::now();
      server->_links.insert(link);
      *context = link;
    } else if (*context) {
      // The library closes the socket only after this: the watchdog never touches a reused descriptor.
      auto* link = static_cast<AccountServer::Link*>(*context);
      server->_links.erase(link);
      delete link;
      *context = nullptr;
    }
  }
};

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
  return std::make_unique<MemoryLedger>(200000, std::max(policy.failureWindowMs, policy.quotaWindowMs));
}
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
  unsigned cores = usableCores();
  unsigned workers = _config.hashWorkers ? _config.hashWorkers : cores;
  _hashing = std::make_unique<WorkPool>(workers, _config.hashQueue ? _config.hashQueue : 4 * workers);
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
  bool ipv6 = found->ai_family == AF_INET6;
  freeaddrinfo(found);

  unsigned cores = usableCores();
  unsigned threads = _config.httpThreads ? _config.httpThreads : std::min(4u, cores);
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (ipv6 ? MHD_USE_IPv6 : 0);
  MHD_OptionItem options[] = {
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(_config.connectionMemoryBytes), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connectionLimit(_config.maxConnections)), nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(_config.connectionsPerAddress), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(_config.idleTimeout.count()), nullptr},
      {MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<intptr_t>(systemBacklog()), nullptr},
      {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(threads), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Hooks::completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Hooks::connection), this},
      {MHD_OPTION_END, 0, nullptr},
  };
  _daemon = MHD_start_daemon(flags, static_cast<uint16_t>(_config.port), nullptr, nullptr, &Hooks::request, this,
                             MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (!_daemon) throw std::runtime_error("cannot listen on " + _config.host + ":" + port);
  const MHD_DaemonInfo* info = MHD_get_daemon_info(_daemon, MHD_DAEMON_INFO_BIND_PORT);
  _port = info ? info->port : _config.port;
  _watchdog = std::thread([this] { watch(); });
  _config.log("serving " + baseUrl() + "; network threads " + std::to_string(threads) + ", hash workers " +
              std::to_string(_hashing->workers()) + ", hash queue " + std::to_string(_hashing->queueLength()));
  return _port;
}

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
  // Queued work still answers its connections, which must all be resumed before the daemon stops.
  _hashing->close();
  _lookups->close();
  if (_watchdog.joinable()) _watchdog.join();
  if (_daemon) MHD_stop_daemon(_daemon);
  _daemon = nullptr;
}

std::string AccountServer::baseUrl() const {
  std::string host = _config.host.find(':') != std::string::npos ? "[" + _config.host + "]" : _config.host;
  return "http://" + host + ":" + std::to_string(_port) + _config.basePath;
}

// Cuts connections past their deadline. shutdown() rather than close(): the library notices, cleans up
// and closes the descriptor itself.
void AccountServer::watch() {
  std::unique_lock stopLock(_stopMutex);
  while (!_stopped.wait_for(stopLock, std::chrono::milliseconds(100), [this] { return _stopRequested; })) {
    auto now = SteadyClock::now();
    std::lock_guard lock(_linksMutex);
    for (Link* link : _links) {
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
  if (!info || !info->client_addr) return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  const sockaddr* a = info->client_addr;
  if (a->sa_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  if (a->sa_family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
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
      // A request whose framing is in doubt is refused before a byte of its body is read; any other
      // refusal waits for the (bounded) body, so the connection can carry the next request.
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

std::optional<AccountServer::Reply> AccountServer::screen(MHD_Connection* c, Exchange& ex, const std::string& method) {
  HeaderFacts f = headerFacts(c, nullptr);
  if (f.count > _config.maxHeaders) return Reply{431, shortText(431), "too-many-headers", true};
  if (f.contentLengths.size() > 1) return Reply{400, "Bad request: repeated Content-Length.", "bad-request:repeated-length", true};
  if (!f.contentLengths.empty() && !isDecimal(trim(f.contentLengths[0]))) {
    return Reply{400, "Bad request: invalid Content-Length.", "bad-request:invalid-length", true};
  }
  if (f.transferEncoding) {
    if (!f.contentLengths.empty()) return Reply{400, "Bad request: length and chunks.", "bad-request:length-and-chunks", true};
    if (lower(trim(*f.transferEncoding)) != "chunked") return Reply{400, "Bad request: transfer encoding.", "bad-request:transfer-encoding", true};
  }
  // Nothing is inflated: a few hundred compressed bytes can stand for gigabytes.
  if (f.contentEncoding) return Reply{415, "Content encodings are not accepted.", "content-encoding", true};
  if (!f.contentLengths.empty() && std::stoull(trim(f.contentLengths[0])) > _config.maxBodyBytes) {
    return Reply{413, shortText(413), "too-large", true};
  }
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
  std::string email = *fields[1];
  std::string password = wantsPassword ? *fields[2] : "";
  if (!email::isAcceptable(email)) return Reply{400, "Bad request: the e-mail holds characters it cannot have.", "bad-request:e-mail"};

  std::string client = ex.client;
  std::function<Reply()> work;
  WorkPool* pool = _hashing.get();
  // The throttle's counts may live in the database: they are read in the pools, off the network threads.
  switch (op) {
    case Op::CheckLogin:
      work = [this, email, password, client] {
        // A held-back attempt looks like any failed one, so a guesser learns nothing from it.
        if (!_throttle.maySignIn(email::key(email), client)) return Reply{200, USER_DOES_NOT_EXIST, "throttled"};
        return checkLogin(email, password, client);
      };
      break;
    case Op::CheckUser:
      work = [this, email, client] {
        if (!_throttle.takeQuota(Throttle::Quota::Check, client)) return Reply{429, shortText(429), "over-quota"};
        return checkUser(email);
      };
      pool = _lookups.get();
      break;
    default:
      if (email::key(email).empty() || password.empty()) return Reply{200, ERROR_ADDING_USER, "refused-empty"};
      work = [this, email, password, client] {
        if (!_throttle.takeQuota(Throttle::Quota::Create, client)) return Reply{429, shortText(429), "over-quota"};
        return createUser(email, password);
      };
      break;
  }
  Link* link = ex.link;
  Exchange* exchange = &ex;
  auto park = [&] {
    {
      std::lock_guard lock(_linksMutex);
      if (link) link->parked = true;
    }
    MHD_suspend_connection(c);
  };
  bool queued = pool->trySubmit(
      [this, c, link, exchange, work] {
        Reply reply = guarded(work);
        exchange->reply = std::move(reply);
        {
          std::lock_guard lock(_linksMutex);
          if (link) {
            link->parked = false;
            link->since = SteadyClock::now();
          }
        }
        MHD_resume_connection(c);
      },
      park);
  if (!queued) return Reply{503, shortText(503), "busy"};
  ex.dispatched = true;
  return std::nullopt;
}

AccountServer::Reply AccountServer::guarded(const std::function<Reply()>& work) {
  try {
    return work();
  } catch (const AccountStore::Unavailable& e) {
    _config.log(std::string("error: ") + e.what());
    return {503, shortText(503), "database-unavailable"};
  } catch (const std::exception& e) {
    _config.log(std::string("error: ") + e.what());
    return {500, shortText(500), "server-error"};
  }
}

AccountServer::Reply AccountServer::checkLogin(const std::string& email, const std::string& password, const std::string& client) {
  std::string key = email::key(email);
  auto hash = _store.passwordHash(key);
  // Unknown accounts cost one verification too, so the time of the reply does not tell them apart.
  bool ok = _config.verifyPassword(hash ? *hash : _dummyHash, password) && hash;
  if (!ok) {
    _throttle.signInFailed(key, client);
    return {200, USER_DOES_NOT_EXIST, "wrong-login"};
  }
  _throttle.signedIn(key, client);
  return {200, SIGNED_IN, "signed-in"};
}

AccountServer::Reply AccountServer::checkUser(const std::string& email) {
  return _store.exists(email::key(email)) ? Reply{200, USER_EXISTS, "exists"} : Reply{200, USER_DOES_NOT_EXIST, "unknown"};
}

AccountServer::Reply AccountServer::createUser(const std::string& email, const std::string& password) {
  std::string key = email::key(email);
  // Spares the hash for the common case; the uniqueness of the key settles a race.
  if (_store.exists(key)) return {200, ERROR_ADDING_USER, "refused-exists"};
  if (!_store.add(email, key, passwords::hash(password))) return {200, ERROR_ADDING_USER, "refused-exists"};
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
  if (reply.close) MHD_add_response_header(r, "Connection", "close");
  bool queued = MHD_queue_response(c, static_cast<unsigned>(reply.status), r) == MHD_YES;
  MHD_destroy_response(r);

  static const char* const names[] = {"-", "-", "checkLogin", "checkUser", "createUser"};
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - ex.start).count());
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string outcome = reply.outcome;
  std::replace(outcome.begin(), outcome.end(), ' ', '-');
  // Neither the e-mail nor anything from the body: people type passwords into the e-mail field too.
  _config.log(std::string(stamp) + " " + names[static_cast<int>(ex.op)] + " " + std::to_string(reply.status) + " " + outcome +
              " client=" + addressText(ex.client) + " ms=" + std::to_string(ms));
  return queued;
}

}  // namespace accounts
