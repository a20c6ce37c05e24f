// quillaby-accounts: the account web server the app signs in against.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "server/AccountServer.hpp"
#include "server/Backend.hpp"
#include "server/CommandLine.hpp"
#include "server/SqliteImport.hpp"

// Exits with 2 for a bad command line, 1 when opening the backend, importing or binding throws,
// and 0 after help, version, an import or a stop.
int main(int argc, char** argv) {
  accounts::CommandLine cl;
  try {
    cl = accounts::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "quillaby-accounts: " << e.what() << "\n" << accounts::USAGE;
    return 2;
  }
  if (cl.help) {
    std::cout << accounts::USAGE;
    return 0;
  }
  if (cl.version) {
    std::cout << "quillaby-accounts " QUILLABY_VERSION "\n";
    return 0;
  }

  // Signals go to one thread that stops the server; every other thread (made after this) blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // sigtimedwait() below needs the signals blocked; otherwise their default action would end the
  // process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  auto log = [](const std::string& line) { std::cerr << line << std::endl; };
  try {
    auto backend = accounts::Backend::open(cl.db, cl.config.throttle, log);
    if (!cl.importFrom.empty()) {
      auto counts = accounts::importSqlite(cl.importFrom, *backend.postgres);
      log("import: " + std::to_string(counts.read) + " accounts read, " + std::to_string(counts.imported) + " imported, " +
          std::to_string(counts.alreadyThere) + " already there (the same address in another case, with spaces or in another Unicode form), " +
          std::to_string(counts.refused) + " refused (not an address, or characters nobody can type)");
      return 0;
    }
    // backend is declared first and so destroyed last, after the server that was given its store
    // and ledger.
    accounts::AccountServer server(cl.config, *backend.store, backend.ledger.get());
    server.bind();
    // Printed only once bind() has returned; the log goes to standard error instead.
    std::cout << server.baseUrl() << std::endl;

    std::atomic<bool> done{false};
    std::thread signals([&] {
      timespec tick{0, 200 * 1000 * 1000};
      while (!done) {
        // A wait that times out after 200 ms returns -1, matches neither signal and goes back to
        // checking done.
        int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig == SIGTERM || sig == SIGINT) {
          std::cerr << "stopping on signal " << sig << std::endl;
          server.stop();
          return;
        }
      }
    });
    server.run();
    // Set before the join: when run() ends without a signal, this lets the thread finish within
    // about one tick.
    done = true;
    signals.join();
    std::cerr << "stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quillaby-accounts: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
