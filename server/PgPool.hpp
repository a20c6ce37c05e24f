#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace accounts {

// The rows of one PostgreSQL statement, freed with it.
class PgRows {
 public:
  explicit PgRows(PGresult* result) : _result(result, &release) {}
  int size() const;
  std::string text(int row, int column) const;
  long long number(int row, int column) const;

 private:
  static void release(PGresult* r);
  std::unique_ptr<PGresult, void (*)(PGresult*)> _result;
};

// A failed statement: its SQLSTATE, and whether the connection itself went (then it is worth another try).
struct PgError : std::runtime_error {
  PgError(const std::string& message, std::string state, bool lost)
      : std::runtime_error(message), sqlState(std::move(state)), connectionLost(lost) {}
  std::string sqlState;
  bool connectionLost;
};

// One connection of the pool, lent to a piece of work.
class PgSession {
 public:
  explicit PgSession(PGconn* c) : _c(c) {}
  // Runs one statement with text parameters ($1, $2 ...); never pastes them into the SQL.
  PgRows exec(const std::string& sql, const std::vector<std::string>& params = {});
  // Several statements without parameters (schema steps).
  void script(const std::string& sql);

 private:
  PgRows check(PGresult* r);
  PGconn* _c;
};

// A few connections to one database, shared by the request pools. A piece of work that loses its
// connection gets a fresh one and runs once more; when that fails too, or no connection comes free in
// time, it throws AccountStore::Unavailable and the request is answered 503.
class PgPool {
 public:
  // Connects once to check the address. Throws std::runtime_error; the message never holds a password.
  PgPool(std::string uri, unsigned size);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // work gets a session and the attempt (0, or 1 on the retry).
  void run(const std::function<void(PgSession&, int attempt)>& work);

 private:
  PGconn* connect();
  PGconn* take();
  void give(PGconn* c);

  std::string _uri;
  std::mutex _mutex;
  std::condition_variable _free;
  std::vector<PGconn*> _idle;
  unsigned _size;
  unsigned _lent = 0;
};

inline bool isPostgresUri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

}  // namespace accounts
