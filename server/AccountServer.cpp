#include "server/AccountServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/Form.hpp"

namespace accounts {
namespace {

// What the handler learnt about the request, for the logger that runs after it on the same thread.
struct Note {
  bool started = false;
  std::chrono::steady_clock::time_point start;
  std::string op = "-";
  std::string outcome;
};
thread_local Note note;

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

const char* statusWord(int status) {
  switch (status) {
    case 400: return "bad-request";
    case 404: return "not-found";
    case 405: return "method-not-allowed";
    case 408: return "timeout";
    case 413: return "too-large";
    case 414: return "uri-too-long";
    case 415: return "not-a-form";
    default: return status >= 500 ? "server-error" : status >= 400 ? "refused" : "ok";
  }
}

const char* shortText(int status) {
  switch (status) {
    case 400: return "Bad request.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 413: return "Request too large.";
    case 414: return "Address too long.";
    case 415: return "Expected a form.";
    default: return status >= 500 ? "Server error." : "Request refused.";
  }
}

// Holds one of the hash slots while it lives.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<>& s) : _s(s) { _s.acquire(); }
  ~Slot() { _s.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::counting_semaphore<>& _s;
};

}  // namespace

struct AccountServer::Reply {
  int status;
  std::string text;
  std::string outcome;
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

AccountServer::AccountServer(Config config, AccountStore& store)
    : _config(std::move(config)),
      _store(store),
      _throttle(_config.throttleLimit, _config.throttleWindow, _config.clock),
      _http(std::make_unique<httplib::Server>()) {
  std::string base = normalizeBasePath(_config.basePath);
  if (base.empty()) throw std::runtime_error("base path may hold only letters, digits and - _ . ~ /");
  _config.basePath = base;
  if (!_config.log) _config.log = stderrLine;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned threads = _config.threads ? _config.threads : std::max(8u, 2 * cores);
  _hashSlots = std::make_unique<std::counting_semaphore<>>(_config.hashWorkers ? _config.hashWorkers : cores);

  auto& h = *_http;
  h.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  h.set_payload_max_length(_config.maxBodyBytes);
  // Replies go out as headers then body; without this a client's delayed ACK stalls each one.
  h.set_tcp_nodelay(true);
  h.set_read_timeout(_config.readTimeout);
  h.set_write_timeout(_config.writeTimeout);
  h.set_keep_alive_timeout(_config.keepAliveTimeout.count());
  h.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
  h.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    note = Note{};
    note.started = true;
    note.start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  h.Get(".*", handler);
  h.Post(".*", handler);
  h.Put(".*", handler);
  h.Patch(".*", handler);
  h.Delete(".*", handler);
  h.Options(".*", handler);
  // Errors that httplib answers itself (too large, unreadable request) get a short text too.
  h.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(shortText(res.status), "text/plain; charset=utf-8");
  });
  h.set_logger([this](const httplib::Request& req, const httplib::Response& res) { logRequest(req, res); });
}

AccountServer::~AccountServer() { stop(); }

int AccountServer::bind() {
  if (_config.port == 0) {
    _port = _http->bind_to_any_port(_config.host);
  } else {
    _port = _http->bind_to_port(_config.host, _config.port) ? _config.port : -1;
  }
  if (_port <= 0) {
    throw std::runtime_error("cannot listen on " + _config.host + ":" + std::to_string(_config.port));
  }
  return _port;
}

void AccountServer::run() {
  _runEntered = true;
  if (!_stopRequested) _http->listen_after_bind();
  _runExited = true;
}

void AccountServer::stop() {
  _stopRequested = true;
  // A stop that comes while run() is still on its way into listening would be lost: repeat it.
  while (_runEntered && !_runExited) {
    _http->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string AccountServer::baseUrl() const {
  std::string host = _config.host.find(':') != std::string::npos ? "[" + _config.host + "]" : _config.host;
  return "http://" + host + ":" + std::to_string(_port) + _config.basePath;
}

std::string AccountServer::clientAddress(const httplib::Request& req) const {
  if (!_config.forwardedHeader.empty() && req.has_header(_config.forwardedHeader)) {
    // The front appends the peer it saw; earlier entries come from the client and prove nothing.
    std::string value = req.get_header_value(_config.forwardedHeader);
    return trim(value.substr(value.rfind(',') == std::string::npos ? 0 : value.rfind(',') + 1));
  }
  return req.remote_addr;
}

void AccountServer::handle(const httplib::Request& req, httplib::Response& res) {
  Op op = Op::None;
  const std::string& base = _config.basePath;
  if (req.path == base) {
    op = Op::Root;
  } else if (req.path.size() > base.size() && req.path.compare(0, base.size(), base) == 0) {
    std::string script = req.path.substr(base.size());
    if (script == "controlpanel.php") op = Op::CheckLogin;
    if (script == "checkuser.php") op = Op::CheckUser;
    if (script == "adduser.php") op = Op::CreateUser;
  }
  Reply reply;
  try {
    reply = serve(op, req);
  } catch (const std::exception& e) {
    _config.log(std::string("error: ") + e.what());
    reply = {500, shortText(500), "server-error"};
  }
  if (reply.status == 405) res.set_header("Allow", op == Op::Root ? "GET, HEAD" : "POST");
  res.status = reply.status;
  res.set_content(reply.text, "text/plain; charset=utf-8");
  note.outcome = reply.outcome;
}

AccountServer::Reply AccountServer::serve(Op op, const httplib::Request& req) {
  static const char* const names[] = {"-", "-", "checkLogin", "checkUser", "createUser"};
  note.op = names[static_cast<int>(op)];
  if (op == Op::None) return {404, shortText(404), "not-found"};
  if (op == Op::Root) {
    if (req.method == "GET" || req.method == "HEAD") return {200, "Quillaby accounts.", "ok"};
    return {405, shortText(405), "method-not-allowed"};
  }
  if (req.method != "POST") return {405, shortText(405), "method-not-allowed"};
  if (!isFormBody(req.get_header_value("Content-Type"))) return {415, shortText(415), "not-a-form"};

  Form form;
  std::string error;
  if (!parseForm(req.body, _config.maxFieldBytes, form, error)) return {400, "Bad request: " + error + ".", "bad-request:" + error};
  bool wantsPassword = op != Op::CheckUser;
  const std::string* fields[3] = {nullptr, nullptr, nullptr};  // systemCall, username, password
  for (const auto& [name, value] : form) {
    int slot = name == "systemCall" ? 0 : name == "username" ? 1 : name == "password" && wantsPassword ? 2 : -1;
    if (slot < 0) return {400, "Bad request: unexpected field.", "bad-request:unexpected field"};
    if (fields[slot]) return {400, "Bad request: repeated field.", "bad-request:repeated field"};
    fields[slot] = &value;
  }
  if (!fields[0] || !fields[1] || (wantsPassword && !fields[2])) return {400, "Bad request: missing field.", "bad-request:missing field"};
  if (*fields[0] != names[static_cast<int>(op)]) return {400, "Bad request: wrong systemCall.", "bad-request:wrong systemCall"};

  switch (op) {
    case Op::CheckLogin: return checkLogin(*fields[1], *fields[2], clientAddress(req));
    case Op::CheckUser: return checkUser(*fields[1]);
    default: return createUser(*fields[1], *fields[2]);
  }
}

AccountServer::Reply AccountServer::checkLogin(const std::string& email, const std::string& password,
                                               const std::string& client) {
  // A throttled attempt looks like any failed one, so a guesser learns nothing from it.
  if (!_throttle.begin(email, client)) return {200, USER_DOES_NOT_EXIST, "throttled"};
  bool ok = false;
  try {
    if (auto hash = _store.passwordHash(email)) {
      Slot slot(*_hashSlots);
      ok = passwords::verify(*hash, password);
    }
  } catch (...) {
    _throttle.finish(email, client, false);
    throw;
  }
  _throttle.finish(email, client, !ok);
  return ok ? Reply{200, SIGNED_IN, "signed-in"} : Reply{200, USER_DOES_NOT_EXIST, "wrong-login"};
}

AccountServer::Reply AccountServer::checkUser(const std::string& email) {
  return _store.exists(email) ? Reply{200, USER_EXISTS, "exists"} : Reply{200, USER_DOES_NOT_EXIST, "unknown"};
}

AccountServer::Reply AccountServer::createUser(const std::string& email, const std::string& password) {
  if (email.empty() || password.empty()) return {200, ERROR_ADDING_USER, "refused-empty"};
  // Spares the hash for the common case; the UNIQUE constraint settles a race.
  if (_store.exists(email)) return {200, ERROR_ADDING_USER, "refused-exists"};
  std::string hash;
  {
    Slot slot(*_hashSlots);
    hash = passwords::hash(password);
  }
  if (!_store.add(email, hash)) return {200, ERROR_ADDING_USER, "refused-exists"};
  return {200, USER_ADDED, "created"};
}

void AccountServer::logRequest(const httplib::Request& req, const httplib::Response& res) {
  auto now = std::chrono::steady_clock::now();
  long ms = note.started ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - note.start).count()) : 0;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string outcome = note.outcome.empty() ? statusWord(res.status) : note.outcome;
  std::replace(outcome.begin(), outcome.end(), ' ', '-');
  // Neither the e-mail nor anything from the body: people type passwords into the e-mail field too.
  _config.log(std::string(stamp) + " " + note.op + " " + std::to_string(res.status) + " " + outcome +
              " client=" + addressText(clientAddress(req)) + " ms=" + std::to_string(ms));
  note = Note{};
}

}  // namespace accounts
