#include "server/PgPool.hpp"

#include <libpq-fe.h>

#include <cstdlib>

#include "server/AccountStore.hpp"

namespace accounts {
namespace {

constexpr auto WAIT_FOR_CONNECTION = std::chrono::seconds(5);

// Class 08 (connection exception) and the server going down or starting up (57P01 to 57P03).
bool isConnectionState(const std::string& state) {
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

// A full disk, too little memory, a read-only server, an operator's intervention: worth trying again
// later, so 503 rather than a fault.
bool isPassingState(const std::string& state) {
  return state.rfind("53", 0) == 0 || state.rfind("57", 0) == 0 || state.rfind("58", 0) == 0 || state == "25006" || state == "40001" ||
         state == "40P01";
}

std::string firstLine(const char* message) {
  std::string m = message ? message : "";
  return m.substr(0, m.find('\n'));
}

}  // namespace

void PgRows::release(PGresult* r) { PQclear(r); }
int PgRows::size() const { return PQntuples(_result.get()); }
std::string PgRows::text(int row, int column) const {
  return std::string(PQgetvalue(_result.get(), row, column), static_cast<std::size_t>(PQgetlength(_result.get(), row, column)));
}
long long PgRows::number(int row, int column) const { return std::atoll(PQgetvalue(_result.get(), row, column)); }

PgRows PgSession::exec(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const auto& p : params) {
    values.push_back(p.c_str());
    lengths.push_back(static_cast<int>(p.size()));
  }
  return check(PQexecParams(_c, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), lengths.data(), nullptr, 0));
}

void PgSession::script(const std::string& sql) { check(PQexec(_c, sql.c_str())); }

// rows owns the result from the start, so it is freed on the throwing path too. A null result
// counts as a fatal error, with its message taken from the connection.
PgRows PgSession::check(PGresult* r) {
  PgRows rows(r);
  ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return rows;
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string code = state ? state : "";
  // Either sign is enough: libpq's own view of the connection or the SQLSTATE.
  bool lost = PQstatus(_c) != CONNECTION_OK || isConnectionState(code);
  throw PgError("accounts database: " + firstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(_c)), code, lost);
}

PgPool::PgPool(std::string uri, unsigned size) : _uri(std::move(uri)), _size(std::max(1u, size)) {
  PGconn* c = connect();
  if (PQstatus(c) != CONNECTION_OK) {
    std::string message = firstLine(PQerrorMessage(c));
    PQfinish(c);
    throw std::runtime_error("accounts database: cannot connect: " + message);
  }
  _idle.push_back(c);
}

PgPool::~PgPool() {
  for (PGconn* c : _idle) PQfinish(c);
}

PGconn* PgPool::connect() {
  // A database that does not answer must not hold a request for long; the address may override this.
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"3", _uri.c_str(), nullptr};
  // The last argument makes libpq expand dbname as a full connection string. Later keywords win,
  // so dbname must stay after connect_timeout for the address to override it.
  PGconn* c = PQconnectdbParams(keywords, values, 1);
  // The server's notices ("already exists, skipping") are not ours to print.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

PGconn* PgPool::take() {
  std::unique_lock lock(_mutex);
  // A caller may go on if a connection is idle or there is room to open one: with size 4, three
  // lent and none idle, the fourth is opened; with four lent, it waits.
  if (!_free.wait_for(lock, WAIT_FOR_CONNECTION, [this] { return !_idle.empty() || _lent + _idle.size() < _size; })) {
    throw AccountStore::Unavailable("accounts database: no connection came free");
  }
  // Counted before the lock is released, so other callers see the place as taken while connect is
  // still running.
  ++_lent;
  if (!_idle.empty()) {
    PGconn* c = _idle.back();
    _idle.pop_back();
    return c;
  }
  lock.unlock();
  return connect();
}

void PgPool::give(PGconn* c) {
  {
    std::lock_guard lock(_mutex);
    --_lent;
    // Only a working connection returns to the idle list. A broken one is closed after the lock is
    // released, and its place becomes free for a new one.
    if (c && PQstatus(c) == CONNECTION_OK) {
      _idle.push_back(c);
      c = nullptr;
    }
  }
  if (c) PQfinish(c);
  _free.notify_one();
}

void PgPool::run(const std::function<void(PgSession&, int attempt)>& work) {
  PGconn* c = take();
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (PQstatus(c) != CONNECTION_OK) PQreset(c);
    if (PQstatus(c) != CONNECTION_OK) {
      failure = firstLine(PQerrorMessage(c));
      continue;
    }
    try {
      PgSession session(c);
      work(session, attempt);
      give(c);
      return;
    } catch (const PgError& e) {
      if (!e.connectionLost) {
        give(c);
        if (isPassingState(e.sqlState)) throw AccountStore::Unavailable(e.what());
        throw;
      }
      failure = e.what();
    } catch (...) {
      give(c);
      throw;
    }
  }
  give(c);
  throw AccountStore::Unavailable("accounts database unreachable: " + failure);
}

}  // namespace accounts
