#pragma once
// A PostgreSQL server of the tests' own: a fresh cluster in a folder under the temporary folder on a
// loopback port, run as an unprivileged user when the tests run as root (PostgreSQL refuses root). One
// per test program; each test takes a fresh database in it. A watchdog process stops and removes it
// once the program has gone, whether it ended normally or was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

class PostgresCluster {
 public:
  // The cluster, started on first use; nullptr when the server binaries are not installed.
  static PostgresCluster* get() {
    static std::unique_ptr<PostgresCluster> cluster = [] {
      auto bin = binaries();
      return bin.empty() ? nullptr : std::unique_ptr<PostgresCluster>(new PostgresCluster(bin));
    }();
    return cluster.get();
  }
  static constexpr const char* MISSING = "the PostgreSQL server (initdb, pg_ctl) is not installed; scripts/setup installs it";

  // Closing the lifeline is what a crash would do too: the watchdog stops the cluster and removes it.
  ~PostgresCluster() {
    ::close(_lifeline);
    if (_watchdog > 0) ::waitpid(_watchdog, nullptr, 0);
  }

  // postgresql:// address of a new, empty database.
  std::string createDatabase() {
    static std::atomic<int> n{0};
    std::string name = "accounts_" + std::to_string(n++);
    PGconn* c = PQconnectdb(uri("postgres").c_str());
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return uri(name);
  }

  std::string uri(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(_port) + "/" + database + "?sslmode=disable&gssencmode=disable";
  }

  // As a crash would: no shutdown checkpoint, recovery from the log at the next start.
  void stop() { EXPECT_EQ(run("stop -m immediate"), 0); }
  // On the port it had, which the databases' addresses name.
  void start() { EXPECT_TRUE(tryStart()) << slurp(_dir / "log"); }

 private:
  explicit PostgresCluster(const std::filesystem::path& bin) : _bin(bin) {
    _dir = folder();
    std::string data = (_dir / "data").string();
    EXPECT_EQ(shell("'" + (_bin / "initdb").string() + "' -D '" + data + "' -U postgres --auth=trust -E UTF8 --no-sync >'" +
                    (_dir / "initdb.log").string() + "' 2>&1"),
              0);
    startWatchdog();
    // Another program may take the port first: the bind fails and another port is tried.
    bool started = false;
    for (int attempt = 0; attempt < 8 && !started; ++attempt) {
      _port = unusedPort();
      started = tryStart();
    }
    EXPECT_TRUE(started) << slurp(_dir / "log");
  }

  // Under TMPDIR; as root, the folder must be reachable by the unprivileged user, which a private
  // TMPDIR may not be: then /tmp, which always is.
  std::filesystem::path folder() {
    for (const auto& parent : {std::filesystem::temp_directory_path(), std::filesystem::path("/tmp")}) {
      std::string pattern = (parent / "quillaby_pg_XXXXXX").string();
      if (!mkdtemp(pattern.data())) continue;
      std::filesystem::path dir = pattern;
      if (::geteuid() != 0) return dir;
      passwd* nobody = ::getpwnam("nobody");
      EXPECT_NE(nobody, nullptr);
      if (nobody && ::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) == 0 &&
          std::system(("runuser -u nobody -- test -w '" + dir.string() + "'").c_str()) == 0) {
        _as = "runuser -u nobody -- ";
        return dir;
      }
      std::filesystem::remove_all(dir);
    }
    ADD_FAILURE() << "no temporary folder for the PostgreSQL cluster";
    return "/nonexistent";
  }

  // A shell in a session of its own that waits for the end of its standard input, which only this
  // process holds open; then it stops the cluster and removes the folder.
  void startWatchdog() {
    int pipe[2];
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    _lifeline = pipe[1];
    std::string script = "trap '' INT TERM HUP; read _; " + _as + pgCtl("stop -m immediate") + "; rm -rf '" + _dir.string() + "'";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string sh = "/bin/sh", c = "-c";
    char* argv[] = {sh.data(), c.data(), script.data(), nullptr};
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* env[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&_watchdog, "/bin/sh", &actions, &attributes, argv, env), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[0]);
  }

  // A port below the range the kernel hands out for port 0 and outgoing connections, so that
  // neither can take it while the cluster is down between stop() and start().
  static int unusedPort() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    static std::mt19937 random(std::random_device{}());
    int top = std::max(low - 1, 2048);
    return std::uniform_int_distribution<int>(1024, top)(random);
  }

  bool tryStart() {
    std::string options = "-p " + std::to_string(_port) + " -c listen_addresses=127.0.0.1 -c unix_socket_directories='' -c fsync=off -c max_connections=200";
    return run("start -w -t 60 -l '" + (_dir / "log").string() + "' -o \"" + options + "\"") == 0;
  }

  static std::filesystem::path binaries() {
    std::filesystem::path best;
    std::error_code ec;
    for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      auto bin = version.path() / "bin";
      if (std::filesystem::exists(bin / "pg_ctl") && std::filesystem::exists(bin / "initdb") && bin > best) best = bin;
    }
    return best;
  }

  static std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string pgCtl(const std::string& action) const {
    return "'" + (_bin / "pg_ctl").string() + "' -D '" + (_dir / "data").string() + "' " + action + " >>'" +
           (_dir / "pg_ctl.log").string() + "' 2>&1";
  }
  int shell(const std::string& command) const { return std::system(("cd '" + _dir.string() + "' && " + _as + command).c_str()); }
  int run(const std::string& action) const { return shell(pgCtl(action)); }

  std::filesystem::path _bin;
  std::filesystem::path _dir;
  int _port = 0;
  std::string _as;
  int _lifeline = -1;
  pid_t _watchdog = -1;
};
