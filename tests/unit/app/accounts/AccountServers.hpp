#pragma once
// Account servers for the app's tests, all on loopback: the real quillaby-accounts as its own
// process, a scripted server for replies the real one never gives, and an address nobody answers.
// The program defines QUILLABY_ACCOUNTS_BIN (the server binary) to use AccountServerProcess.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace accounts_test {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed afterwards.
struct TempFolder {
  TempFolder() {
    static std::atomic<int> n{0};
    path = fs::temp_directory_path() / ("quillaby_app_accounts_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  fs::path path;
};

inline std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The address of a loopback port that nobody listens on: bound once by the kernel's choice, then closed.
inline std::string closedPortUrl() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

#ifdef QUILLABY_ACCOUNTS_BIN
// quillaby-accounts as a deployment runs it, on an ephemeral loopback port, with its database and
// its log (stderr) in a folder of its own.
class AccountServerProcess {
 public:
  AccountServerProcess() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, logFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{QUILLABY_ACCOUNTS_BIN, "--listen", "127.0.0.1:0", "--db",
                                  (_dir.path / "accounts.db").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') _url.push_back(c);
    ::close(out[0]);
    if (spawned != 0 || _url.rfind("http://", 0) != 0) throw std::runtime_error("quillaby-accounts did not start: " + log());
  }
  // Killed: a clean stop waits out the client's idle keep-alive connection (seconds), and a test
  // has read all it needs by then.
  ~AccountServerProcess() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
  AccountServerProcess(const AccountServerProcess&) = delete;
  AccountServerProcess& operator=(const AccountServerProcess&) = delete;

  // The base address it serves, ending in "/".
  const std::string& url() const { return _url; }
  fs::path logFile() const { return _dir.path / "server.log"; }
  std::string log() const { return slurp(logFile()); }

  // Log lines naming the operation (checkLogin, checkUser, createUser) with the outcome, e.g.
  // count("createUser", "created"). A line is written just after its reply goes out, so callers
  // first wait for the line of the last request they made (waitFor).
  int count(const std::string& op, const std::string& outcome = "") const {
    std::istringstream lines(log());
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" " + op + " ") != std::string::npos &&
          (outcome.empty() || line.find(" " + outcome + " ") != std::string::npos))
        ++n;
    }
    return n;
  }
  // Until `count(op, outcome)` reaches n (a guard of some seconds against a hang, not a time limit).
  bool waitFor(const std::string& op, const std::string& outcome, int n = 1) const {
    for (int i = 0; i < 1000; ++i) {
      if (count(op, outcome) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  TempFolder _dir;
  pid_t _pid = -1;
  std::string _url;
};
#endif

// Answers the three scripts with what the test sets (status and body per script) and keeps every
// request it got, form fields decoded. GET and HEAD of "/" answer 200, for the reachability probe.
class ScriptedAccountServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  struct Request {
    std::string script;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string field(const std::string& name) const {
      for (const auto& [k, v] : fields) {
        if (k == name) return v;
      }
      return "<absent>";
    }
  };

  ScriptedAccountServer() {
    _replies["controlpanel.php"] = {200, "User doesn't exist."};
    _replies["checkuser.php"] = {200, "User exists."};
    _replies["adduser.php"] = {200, "User added."};
    auto ok = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
    _server.Get("/", ok);
    // One request a connection, so that stopping never waits for an idle one.
    _server.set_keep_alive_max_count(1);
    _server.Post(R"(/([a-z]+\.php))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(_mutex);
      Request r{req.matches[1], req.get_header_value("Content-Type"), decodeForm(req.body)};
      _requests.push_back(r);
      auto it = _replies.find(r.script);
      Reply reply = it == _replies.end() ? Reply{404, "Not found."} : it->second;
      res.status = reply.status;
      res.set_content(reply.body, "text/plain");
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedAccountServer() {
    _server.stop();
    _thread.join();
  }
  ScriptedAccountServer(const ScriptedAccountServer&) = delete;
  ScriptedAccountServer& operator=(const ScriptedAccountServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }
  void reply(const std::string& script, Reply r) {
    std::lock_guard lock(_mutex);
    _replies[script] = std::move(r);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
  }
  int count(const std::string& script) const {
    int n = 0;
    for (const auto& r : requests()) n += r.script == script;
    return n;
  }

 private:
  static std::vector<std::pair<std::string, std::string>> decodeForm(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream parts(body);
    for (std::string part; std::getline(parts, part, '&');) {
      auto eq = part.find('=');
      out.emplace_back(decode(part.substr(0, eq)), eq == std::string::npos ? "" : decode(part.substr(eq + 1)));
    }
    return out;
  }
  static std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out.push_back(' ');
      } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  httplib::Server _server;
  int _port = 0;
  std::thread _thread;
  mutable std::mutex _mutex;
  std::map<std::string, Reply> _replies;
  std::vector<Request> _requests;
};

}  // namespace accounts_test
