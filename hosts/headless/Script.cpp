/*
 * Turns the text of a step script into a list of steps and refuses a malformed line with its
 * number, before anything is carried out. One table holds the verbs with the kinds of their
 * arguments, and both the parser and the printed reference read it. The parser cuts each line by
 * that table, checks the count and then each argument by its kind. Whether a node or a class
 * exists is not known here and is left to the host.
 */
#include "hosts/headless/Script.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace hosts {
namespace {

// The kind decides how an argument is cut and checked. Name, File and Text have no check of their
// own; the others are tested at the end of parseScript().
enum class Arg { Path, Name, Number, Duration, Factor, Count, Key, Source, File, Text };

// A Text argument must be the last one, because it takes the rest of the line.
struct Grammar {
  std::vector<Arg> args;
  int optional = 0;  // how many trailing arguments may be left out
  const char* usage;
};

const std::map<std::string, Grammar>& grammar() {
  static const std::map<std::string, Grammar> g = {
      {"tap", {{Arg::Path}, 0, "tap <path>"}},
      {"tap-at", {{Arg::Number, Arg::Number}, 0, "tap-at <x> <y>"}},
      {"drag", {{Arg::Path, Arg::Number, Arg::Number}, 0, "drag <path> <dx> <dy>"}},
      {"type", {{Arg::Path, Arg::Text}, 0, "type <path> <text>"}},
      {"key", {{Arg::Key}, 0, "key <Backspace|Delete|Enter|Escape|Left|Right|Up|Down|Home|End|Tab|BackTab|SelectAll>"}},
      {"zoom", {{Arg::Path, Arg::Factor}, 0, "zoom <path> <factor>"}},
      {"pan", {{Arg::Path, Arg::Number, Arg::Number}, 0, "pan <path> <dx> <dy>"}},
      {"pinch", {{Arg::Path, Arg::Factor}, 0, "pinch <path> <factor>"}},
      {"advance", {{Arg::Duration}, 0, "advance <ms>"}},
      {"wait-real", {{Arg::Duration}, 0, "wait-real <ms>"}},
      {"wait-until-screen", {{Arg::Name, Arg::Duration}, 1, "wait-until-screen <ScreenClass> [<ms>]"}},
      {"wait-until-popup", {{Arg::Name, Arg::Duration}, 1, "wait-until-popup <PopupClass|none> [<ms>]"}},
      {"expect-screen", {{Arg::Name}, 0, "expect-screen <ScreenClass>"}},
      {"expect-popup", {{Arg::Name}, 0, "expect-popup <PopupClass|none>"}},
      {"expect-visible", {{Arg::Path}, 0, "expect-visible <path>"}},
      {"expect-hidden", {{Arg::Path}, 0, "expect-hidden <path>"}},
      {"expect-frame", {{Arg::Path, Arg::Count}, 0, "expect-frame <path> <frame>"}},
      {"expect-text", {{Arg::Path, Arg::Text}, 1, "expect-text <path> [<text>]"}},
      {"expect-log", {{Arg::Text}, 0, "expect-log <text>"}},
      {"activate", {{}, 0, "activate"}},
      {"deactivate", {{}, 0, "deactivate"}},
      {"screenshot", {{Arg::File}, 0, "screenshot <file.png>"}},
      {"photo", {{Arg::Source, Arg::File}, 0, "photo <camera|gallery> <file.jpg>"}},
      {"dump", {{Arg::Path}, 1, "dump [<path>]"}},
  };
  return g;
}

// The whole string must be a finite number: "12px", "inf", "+5" and the empty string are refused,
// "-3.5" and "1e3" are taken.
bool number(const std::string& s, double& v) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
}

// The '\r' is trimmed too, so scripts with Windows line ends read the same. A blank string gives
// an empty one.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

ScriptError::ScriptError(const std::string& source, int line, const std::string& message)
    : std::runtime_error(source + ":" + std::to_string(line) + ": " + message), _source(source), _line(line) {}

// The parser checks against this list, while the usage text of "key" spells the names out again,
// so a new key belongs in both.
const std::vector<std::string>& stepKeyNames() {
  static const std::vector<std::string> keys = {"Backspace", "Delete", "Enter", "Escape", "Left",   "Right",    "Up",
                                                "Down",      "Home",   "End",   "Tab",    "BackTab", "SelectAll"};
  return keys;
}

std::string stepReference() {
  std::string out;
  // The map is sorted, so the verbs come out in alphabetical order and not in the order of the
  // table.
  for (const auto& [verb, g] : grammar()) out += std::string("  ") + g.usage + "\n";
  return out;
}

std::vector<Step> parseScript(const std::string& text, const std::string& sourceName) {
  std::vector<Step> steps;
  int lineNo = 0;
  std::size_t pos = 0;
  // The <= also reads a last line without a line break. After a final line break it gives one more
  // empty line, which is skipped.
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    // Counted before blank lines and comments are skipped, so the number agrees with an editor's.
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;

    Step step;
    step.line = lineNo;
    step.text = line;
    std::size_t cut = line.find_first_of(" \t");
    step.verb = line.substr(0, cut);
    std::string rest = cut == std::string::npos ? "" : trim(line.substr(cut));
    auto fail = [&](const std::string& why) { throw ScriptError(sourceName, lineNo, why); };

    auto it = grammar().find(step.verb);
    if (it == grammar().end()) fail("unknown step \"" + step.verb + "\"");
    const Grammar& g = it->second;
    for (std::size_t i = 0; i < g.args.size(); ++i) {
      // Text keeps its inner spaces: "type mcForm/txtName two  words" gives the path and then "two
      // words". No quotes are needed, and any that are written become part of the text.
      if (g.args[i] == Arg::Text) {
        if (rest.empty()) break;
        step.args.push_back(rest);
        rest.clear();
        break;
      }
      if (rest.empty()) break;
      cut = rest.find_first_of(" \t");
      step.args.push_back(rest.substr(0, cut));
      rest = cut == std::string::npos ? "" : trim(rest.substr(cut));
    }
    // For wait-until-screen this is 2 - 1 = 1, so the time may be left out. Anything still in rest
    // is one argument too many, as in "tap a b".
    std::size_t needed = g.args.size() - g.optional;
    if (step.args.size() < needed || !rest.empty())
      fail(step.verb + " takes " + (g.optional ? "at least " : "") + std::to_string(needed) + " argument" +
           (needed == 1 ? "" : "s") + ": " + g.usage);
    for (std::size_t i = 0; i < step.args.size(); ++i) {
      const std::string& a = step.args[i];
      double v = 0;
      auto bad = [&](const char* what) { fail(step.verb + ": \"" + a + "\" is not " + what + ": " + g.usage); };
      switch (g.args[i]) {
        case Arg::Number:
          if (!number(a, v)) bad("a number");
          break;
        case Arg::Duration:
          if (!number(a, v) || v < 0) bad("a duration in milliseconds");
          break;
        case Arg::Factor:
          if (!number(a, v) || v <= 0) bad("a positive factor");
          break;
        case Arg::Count:
          // Frames count from 1 and must be whole, so "0" and "2.5" are refused.
          if (!number(a, v) || v < 1 || v != std::floor(v)) bad("a frame number (1 or more)");
          break;
        case Arg::Key:
          if (std::ranges::find(stepKeyNames(), a) == stepKeyNames().end())
            fail("key: unknown key \"" + a + "\": " + g.usage);
          break;
        case Arg::Source:
          if (a != "camera" && a != "gallery") bad("camera or gallery");
          break;
        case Arg::Path:
          // A single slash in front is allowed, since it makes the path start at the stage. The
          // argument is never empty here, so back() has a character to read.
          if (a.find("//") != std::string::npos || a.back() == '/')
            fail(step.verb + ": \"" + a + "\" has an empty name in it");
          break;
        default:
          break;
      }
    }
    // fail() throws, so only a step that passed the checks gets into the list.
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace hosts
