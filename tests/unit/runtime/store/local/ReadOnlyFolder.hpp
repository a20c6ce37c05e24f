#pragma once
// A folder that cannot be written while this lives: its write bits taken away and, since root
// writes anyway, the calling thread's right to override file modes dropped too (capabilities are
// per thread; the store and the app under test run on it).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path dir) : _dir(std::move(dir)) {
    _mode = std::filesystem::status(_dir).permissions();
    std::filesystem::permissions(_dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::syscall(SYS_capget, &_header, _saved) != 0) return;
    __user_cap_data_struct lowered[2] = {_saved[0], _saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    _lowered = ::syscall(SYS_capset, &_header, lowered) == 0;
  }
  ~ReadOnlyFolder() {
    if (_lowered) ::syscall(SYS_capset, &_header, _saved);
    std::filesystem::permissions(_dir, _mode);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  std::filesystem::path _dir;
  std::filesystem::perms _mode{};
  __user_cap_header_struct _header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct _saved[2]{};
  bool _lowered = false;
};
