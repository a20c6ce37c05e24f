#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The server binary as a deployment runs it, its stderr in a file. It is killed when the test
// process ends, even by a crash, so no server outlives its test (the signal follows the thread that
// started it: start it from the test's own thread).
class ServerProcess {
 public:
  // cpus > 0: the process may run on that many of the test's CPUs only, as under taskset.
  ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& errFile, int cpus = 0) {
    cpu_set_t allowed, given;
    CPU_ZERO(&given);
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &given);
        ++n;
      }
    }
    std::vector<std::string> all{QUILLABY_ACCOUNTS_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(err, 0) << errFile;
    pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
      // Only async-signal-safe calls until exec. The server dies with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
      if (cpus > 0 && sched_setaffinity(0, sizeof given, &given) != 0) _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
    }
    EXPECT_GT(_pid, 0);
    close(out[1]);
    close(err);
    _out = out[0];
  }
  ~ServerProcess() {
    if (_pid > 0 && !_status) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
    close(_out);
  }

  std::string firstLine() {
    std::string line;
    char c;
    while (read(_out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  // The exit status, once the process has ended (a guard against a hang, not a time limit).
  std::optional<int> wait(int seconds = 30) {
    for (int i = 0; i < seconds * 100 && !_status; ++i) {
      int status = 0;
      if (waitpid(_pid, &status, WNOHANG) == _pid) {
        _status = status;
      } else {
        usleep(10000);
      }
    }
    return _status;
  }
  void signal(int sig) { kill(_pid, sig); }
  pid_t pid() const { return _pid; }

  // Kilobytes of the process's memory: resident now ("VmRSS") or at its peak ("VmHWM").
  long memoryKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }

 private:
  pid_t _pid = -1;
  int _out = -1;
  std::optional<int> _status;
};

