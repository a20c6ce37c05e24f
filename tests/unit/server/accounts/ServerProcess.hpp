#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

// The server binary as a deployment runs it, its stderr in a file.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& errFile) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{QUILLABY_ACCOUNTS_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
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

