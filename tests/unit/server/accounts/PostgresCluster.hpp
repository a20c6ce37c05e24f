#pragma once
// A PostgreSQL server of the tests' own: a fresh cluster in a temporary folder on a free loopback port,
// run as an unprivileged user when the tests run as root (PostgreSQL refuses root), stopped and removed
// when the program ends. One per test program; each test takes a fresh database in it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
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

  ~PostgresCluster() {
    run("stop -m immediate");
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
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
  void start() { EXPECT_EQ(run("start -w -t 60 -l '" + (_dir / "log").string() + "' -o '" + _options + "'"), 0); }

 private:
  explicit PostgresCluster(const std::filesystem::path& bin) : _bin(bin) {
    char folder[] = "/tmp/quillaby_pg_XXXXXX";
    _dir = mkdtemp(folder);
    _port = freePort();
    std::string data = (_dir / "data").string();
    _options = "-p " + std::to_string(_port) + " -k " + _dir.string() + " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200";
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      EXPECT_NE(nobody, nullptr);
      if (nobody) {
        EXPECT_EQ(::chown(_dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
      _as = "runuser -u nobody -- ";
    }
    EXPECT_EQ(shell("'" + (_bin / "initdb").string() + "' -D '" + data + "' -U postgres --auth=trust -E UTF8 --no-sync >'" +
                    (_dir / "initdb.log").string() + "' 2>&1"),
              0);
    start();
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

  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  int shell(const std::string& command) const { return std::system(("cd /tmp && " + _as + command).c_str()); }
  int run(const std::string& action) const {
    return shell("'" + (_bin / "pg_ctl").string() + "' -D '" + (_dir / "data").string() + "' " + action + " >>'" +
                 (_dir / "pg_ctl.log").string() + "' 2>&1");
  }

  std::filesystem::path _bin;
  std::filesystem::path _dir;
  int _port = 0;
  std::string _options;
  std::string _as;
};
