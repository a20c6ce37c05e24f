#pragma once
// A person picking a file in a file chooser (zenity's, GTK's) on the X display in DISPLAY: waits for
// the dialog, types the path into its location bar and presses Enter, and types it again while the
// dialog stays (one still being built on a busy machine drops keys). The state waited on is the
// dialog itself: it shows, and it closes with the pick.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace chooseruser {

// True once the dialog titled `title` closed after the path was typed; false when it never showed
// within a minute or never took the path.
inline bool pick(const std::string& title, const std::string& path) {
  const std::string find = "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null | head -1";
  const std::string script =
      "for i in $(seq 600); do w=$(" + find + "); [ -n \"$w\" ] && break; sleep 0.1; done\n"
      "[ -n \"$w\" ] || { echo 'the chooser never showed' >&2; exit 1; }\n"
      // A person's pauses, longer at each try: the location bar opens a moment after Ctrl+L.
      "for pause in 0.3 0.6 1 1.5 2; do\n"
      "  w=$(" + find + "); [ -n \"$w\" ] || exit 0\n"
      "  xdotool windowfocus --sync $w sleep $pause key ctrl+l sleep $pause type --delay 20 '" + path + "'\n"
      "  xdotool sleep $pause key Return\n"
      "  for i in $(seq 150); do [ -z \"$(" + find + ")\" ] && exit 0; sleep 0.1; done\n"
      "done\n"
      "echo 'the chooser never took the path' >&2; exit 1\n";
  FILE* bash = ::popen("bash -s", "w");
  if (!bash) return false;
  std::fputs(script.c_str(), bash);
  int status = ::pclose(bash);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace chooseruser
