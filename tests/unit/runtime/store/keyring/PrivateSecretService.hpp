/*
 * Runs two daemons as child processes in a throwaway folder and hands the address of the first to
 * the second. The bus has to print its address before the keyring can start, because the keyring
 * gets that address in its environment, and the constructor returns only once the keyring owns its
 * name on the bus. Teardown runs the other way: keyring, bus, environment variable, folder. The
 * gtest environment at the end ties this lifetime to SetUp and TearDown of the test program.
 */
#pragma once
// A real Secret Service for tests: a private D-Bus session bus and a gnome-keyring-daemon on it
// whose login keyring is unlocked with an empty password. Make one before the first libsecret
// call of the process: it points DBUS_SESSION_BUS_ADDRESS at the private bus.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class PrivateSecretService {
 public:
  PrivateSecretService() {
    // A destructor does not run for an object whose constructor threw, so whatever start() had
    // already made is undone here before the error goes on.
    try {
      start();
    } catch (...) {
      stop();
      throw;
    }
  }

  ~PrivateSecretService() { stop(); }

  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

 private:
  void start() {
    // mkdtemp writes the final name over the six X's in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillaby-keyring-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the keyring");
    _dir = tmpl;
    std::filesystem::create_directories(_dir / "run");
    std::filesystem::create_directories(_dir / "data");
    std::filesystem::permissions(_dir / "run", std::filesystem::perms::owner_all);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the daemons; the copies that dup2 makes in spawn
    // do not carry the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string listen = "--address=unix:path=" + (_dir / "bus").string();
    _bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1", listen}, {}, -1, out[1]);
    ::close(out[1]);
    // The parent's write end is closed by now, so a daemon that dies before printing gives end of
    // file and an empty address, not an endless read.
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    if (address.empty()) throw std::runtime_error("dbus-daemon gave no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The keyring reads its password from standard input, and its files land in the throwaway
    // folder.
    _keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_RUNTIME_DIR=" + (_dir / "run").string(),
                      "XDG_DATA_HOME=" + (_dir / "data").string(), "HOME=" + _dir.string()},
                     in[0], -1);
    ::close(in[0]);
    // The empty password, as one line.
    [[maybe_unused]] auto n = ::write(in[1], "\n", 1);
    ::close(in[1]);
    waitForName(address, "org.freedesktop.secrets");
  }

  void stop() {
    // The keyring goes before the bus it is connected to. Pids at or below zero are skipped
    // because kill() would take -1 as every process it may signal; resetting to -1 also lets
    // stop() run twice.
    for (pid_t* pid : {&_keyring, &_bus}) {
      if (*pid <= 0) continue;
      ::kill(*pid, SIGTERM);
      ::waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With an error code, a folder that cannot be removed does not throw filesystem_error out of
    // the destructor.
    std::error_code ec;
    if (!_dir.empty()) std::filesystem::remove_all(_dir, ec);
    _dir.clear();
  }

  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int stdinFd,
                     int stdoutFd) {
    // The extra variables come first: when a name such as HOME appears twice, glibc's getenv
    // returns the first match.
    std::vector<std::string> env;
    for (const auto& x : extraEnv) env.push_back(x);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // These arrays only point into argv and env, and are built before the fork so that the child
    // allocates nothing.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string file = "/usr/bin/" + argv[0];
    // Taken before the fork. If the parent dies before the child has called prctl, no death signal
    // follows, but getppid() then differs and the child exits.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      // Ended with the test, however the test ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      // A descriptor of -1 means /dev/null; standard error goes there in either case.
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(stdinFd >= 0 ? stdinFd : null, 0);
      ::dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
      ::dup2(null, 2);
      ::execve(file.c_str(), args.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Polls about every 20 ms until the name has an owner. A failed call counts as not owned yet.
  // One call may take 2 s, so a call begun just before the 20 s deadline can end at about 22 s.
  static void waitForName(const std::string& address, const char* name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      // The message is copied before g_clear_error frees it.
      std::string why = error ? error->message : "?";
      g_clear_error(&error);
      throw std::runtime_error("cannot reach the private bus: " + why);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool owned = false;
    while (!owned && std::chrono::steady_clock::now() < deadline) {
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        owned = has;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!owned) throw std::runtime_error(std::string("nobody took ") + name + " on the private bus");
  }

  std::filesystem::path _dir;
  // -1 means that no child is running.
  pid_t _bus = -1;
  pid_t _keyring = -1;
};

// Runs one PrivateSecretService for a whole test program:
//   const auto* const env = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);
class PrivateSecretServiceEnvironment : public ::testing::Environment {
 public:
  // Built here and not in a constructor, since the environment object itself is made during static
  // initialisation, before main.
  void SetUp() override { _service = std::make_unique<PrivateSecretService>(); }
  void TearDown() override { _service.reset(); }

 private:
  std::unique_ptr<PrivateSecretService> _service;
};
