// quillaby-test-run <program> [args...]: runs a test program in a world of its own and cleans up after
// it, however it ends. HOME, the XDG folders and TMPDIR point into a fresh folder, removed afterwards,
// so nothing a test writes lands in the user's home or /tmp; no session bus or display of the user's
// is inherited. Every process the program starts stays a descendant of this one (child subreaper),
// even a daemon that detaches, and whatever is still running when the program ends is ended too.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t child = 0;

void forward(int sig) {
  if (child > 0) ::kill(child, sig);
}

// This process's children, from /proc: orphans of the test's processes are reparented here.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read after the last ')'.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) out.push_back(pid_t(pid));
  }
  ::closedir(proc);
  return out;
}

std::string command(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

void reapAll() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Ends what the test left running: asked first, then killed; until nothing is left.
void endLeftovers() {
  for (int round = 0;; ++round) {
    reapAll();
    std::vector<pid_t> left = children();
    if (left.empty()) return;
    if (round == 100) {
      std::fprintf(stderr, "quillaby-test-run: %zu processes would not end\n", left.size());
      return;
    }
    for (pid_t pid : left) {
      if (round == 0) std::fprintf(stderr, "quillaby-test-run: the test left %s (%d) running; ending it\n", command(pid).c_str(), pid);
      ::kill(pid, round < 50 ? SIGTERM : SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool makeFolder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return !ec && ::chmod(p.c_str(), 0700) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillaby-test-run <program> [args...]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = (fs::path(tmp && *tmp ? tmp : "/tmp") / "quillaby-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "quillaby-test-run: cannot make a folder under %s: %s\n", tmpl.c_str(), std::strerror(errno));
    return 2;
  }
  const fs::path root = tmpl;
  const struct {
    const char* var;
    const char* sub;
  } folders[] = {{"HOME", "home"},
                 {"XDG_CONFIG_HOME", "home/.config"},
                 {"XDG_DATA_HOME", "home/.local/share"},
                 {"XDG_STATE_HOME", "home/.local/state"},
                 {"XDG_CACHE_HOME", "home/.cache"},
                 {"XDG_RUNTIME_DIR", "run"},
                 {"TMPDIR", "tmp"}};
  for (const auto& f : folders) {
    if (!makeFolder(root / f.sub)) {
      std::fprintf(stderr, "quillaby-test-run: cannot make %s\n", (root / f.sub).c_str());
      return 2;
    }
    ::setenv(f.var, (root / f.sub).c_str(), 1);
  }
  // The user's own services and screens are not the test's.
  for (const char* var : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "XDG_VIDEOS_DIR"}) ::unsetenv(var);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction sa {};
  sa.sa_handler = forward;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("quillaby-test-run: fork");
    return 2;
  }
  if (pid == 0) {
    // Killed with its runner: a runner that was itself killed leaves no test behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(2);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "quillaby-test-run: cannot run %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }
  child = pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child = 0;
  endLeftovers();
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec) std::fprintf(stderr, "quillaby-test-run: cannot remove %s: %s\n", root.c_str(), ec.message().c_str());
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "quillaby-test-run: %s ended by signal %d (%s)\n", argv[1], WTERMSIG(status), strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}
