#pragma once
// Drives the desktop window under a fresh X server (Xvfb) with a bash script and xdotool, as a person
// would. Every step waits on a state (the display file, the window, a line of the app's state log,
// a line of a server's log) with a generous limit, and a wait that runs out says what did not happen.
//
// In the script: $QUILLABY is the app, $OUT the test's folder, DISPLAY the server's.
//   launch <name> <args...>  starts the app with its state log in $OUT/<name>.state; $app is its pid
//   window <title>           until the window shows: $wid, and its size in $WIDTH x $HEIGHT
//   geometry                 reads the window's size again
//   state <text> [<s>]       until the state log's last line is <text> (at most 120 s)
//   press <state> <command>  runs the click in <command>, again every 2 s until the window shows
//                            neither <state> nor what it showed before (a button that shows a
//                            moment after its screen takes no press until then)
//   logged <file> <text>     until a line of <file> holds <text>
//   quit                     asks the app to end (SIGTERM), as closing the window does; its status must be 0
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace windowdriver {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string log;
};

inline const char* preamble() {
  return "set -eu\n"
         "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$OUT/display\" 2>\"$OUT/xvfb.log\" &\n"
         "xvfb=$!\napp=\nstatelog=\n"
         // A failed run shows what the window showed last.
         "trap 'st=$?; [ -z \"$app\" ] || stopApp; kill $xvfb 2>/dev/null; [ $st -eq 0 ] || [ -z \"$statelog\" ] ||"
         " { echo \"--- the end of $statelog:\"; tail -n 8 \"$statelog\"; }' EXIT\n"
         // Asked to end, and killed if it has not within a minute.
         "stopApp() {\n  kill $app 2>/dev/null\n  for i in $(seq 600); do kill -0 $app 2>/dev/null || break; sleep 0.1; done\n"
         "  kill -KILL $app 2>/dev/null; wait $app 2>/dev/null\n}\n"
         // A wait of at most $1 s for the command after the description in $2: what did not happen.
         "await() {\n  limit=$1 what=$2; shift 2\n"
         "  for i in $(seq $((limit * 10))); do \"$@\" && return; sleep 0.1; done\n"
         "  echo \"$what: not within ${limit} s\"; exit 1\n}\n"
         "alive() { kill -0 \"$1\" 2>/dev/null; }\n"
         "displayed() { [ -s \"$OUT/display\" ] || { alive $xvfb || { echo 'Xvfb ended:'; cat \"$OUT/xvfb.log\"; exit 1; }; false; }; }\n"
         "await 60 'the X server giving its display' displayed\n"
         "export DISPLAY=:$(cat \"$OUT/display\")\n"
         "launch() {\n  statelog=\"$OUT/$1.state\"; shift\n  \"$QUILLABY\" --state-log \"$statelog\" \"$@\" &\n  app=$!\n}\n"
         "appAlive() { alive $app || { echo 'the app ended early:'; wait $app || echo \"status $?\"; exit 1; }; }\n"
         "hasWindow() {\n  appAlive\n"
         "  wid=$(xdotool search --onlyvisible --name \"$1\" 2>/dev/null | head -1 || true)\n  [ -n \"$wid\" ]\n}\n"
         "geometry() { eval $(xdotool getwindowgeometry --shell $wid); }\n"
         "window() {\n  await 120 \"the window '$1' showing\" hasWindow \"$1\"\n  geometry\n}\n"
         "lastState() { tail -n 1 \"$statelog\" 2>/dev/null || true; }\n"
         "showing() { appAlive; [ \"$(lastState)\" = \"$1\" ]; }\n"
         "state() {\n  limit=${2:-120}\n  for i in $(seq $((limit * 10))); do showing \"$1\" && return; sleep 0.1; done\n"
         "  echo \"the window never showed '$1' within $limit s; it shows '$(lastState)'\"; exit 1\n}\n"
         "press() {\n  from=$1 before=$(lastState); shift\n"
         "  for try in $(seq 30); do\n    \"$@\"\n"
         "    for i in $(seq 20); do\n      now=$(lastState)\n"
         "      [ \"$now\" != \"$from\" ] && [ \"$now\" != \"$before\" ] && return\n      appAlive; sleep 0.1\n    done\n  done\n"
         "  echo \"a press never took the window from '$from'\"; exit 1\n}\n"
         "holds() { grep -qF -- \"$2\" \"$1\" 2>/dev/null; }\n"
         "logged() { await 120 \"a line '$2' in $1\" holds \"$1\" \"$2\"; }\n"
         "quit() {\n  kill -TERM $app\n  status=0; wait $app || status=$?\n  app=\n"
         "  [ $status -eq 0 ] || { echo \"the app ended with status $status\"; exit 1; }\n}\n"
         // No GPU here: SDL's software renderer, as Mesa's software GL driver leaks when the display
         // closes and the sanitized build would report it.
         "export SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 SDL_AUDIODRIVER=dummy\n";
}

// Window pixels of a point given as fractions of the window, from $WIDTH x $HEIGHT.
inline std::string windowPixels(double fx, double fy) {
  return "$(awk -v w=$WIDTH -v h=$HEIGHT 'BEGIN{printf \"%d %d\", " + std::to_string(fx) + "*w, " + std::to_string(fy) +
         "*h}')";
}

inline std::string click(double fx, double fy) {
  return "xdotool mousemove --window $wid " + windowPixels(fx, fy) + " click 1\n";
}

// Runs the steps after the preamble in `dir`, for at most timeoutS; the script's output is the log.
inline Outcome run(const fs::path& dir, const std::string& steps, int timeoutS) {
  std::ofstream(dir / "driver.sh") << preamble() << steps;
  std::string cmd = "cd '" + dir.string() + "' && QUILLABY='" QUILLABY_DESKTOP_BIN "' OUT='" + dir.string() +
                    "' timeout -k 90 " + std::to_string(timeoutS) + " bash driver.sh > run.log 2>&1";
  int status = std::system(cmd.c_str());
  std::ifstream in(dir / "run.log");
  return {status, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

}  // namespace windowdriver
