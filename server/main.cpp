// quillaby-accounts: the account web server the app signs in against.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "server/AccountServer.hpp"
#include "server/CommandLine.hpp"
#include "server/SqliteAccountStore.hpp"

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

  // Signals go to one thread that stops the server; every other thread (made after this) blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    auto log = [](const std::string& line) { std::cerr << line << std::endl; };
    accounts::SqliteAccountStore store(cl.dbPath, log);
    accounts::AccountServer server(cl.config, store);
    server.bind();
    std::cout << server.baseUrl() << std::endl;

    std::atomic<bool> done{false};
    std::thread signals([&] {
      timespec tick{0, 200 * 1000 * 1000};
      while (!done) {
        int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig == SIGTERM || sig == SIGINT) {
          std::cerr << "stopping on signal " << sig << std::endl;
          server.stop();
          return;
        }
      }
    });
    server.run();
    done = true;
    signals.join();
    std::cerr << "stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quillaby-accounts: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
