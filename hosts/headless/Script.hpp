#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace hosts {

// One step of a script: its verb and its arguments as written (a trailing free text, as for
// `type`, is the last argument, spaces kept).
struct Step {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;
  std::string text;  // the whole line, for messages
};

// A script that does not parse, or a step that fails; the message starts "<source>:<line>: ".
class ScriptError : public std::runtime_error {
 public:
  ScriptError(const std::string& source, int line, const std::string& message);
  const std::string& source() const { return _source; }
  int line() const { return _line; }

 private:
  std::string _source;
  int _line;
};

// One step a line; blank lines and lines starting with '#' are skipped. Checks every verb and
// argument before anything runs, so a typo on line 40 fails before line 1 has tapped anything.
std::vector<Step> parseScript(const std::string& text, const std::string& sourceName);

// The steps the host knows, one "verb <arguments>" line each (for usage texts).
std::string stepReference();

// The keys a `key` step may press.
const std::vector<std::string>& stepKeyNames();

}  // namespace hosts
