/*
 * Checks hosts::parseScript alone, with no host and no stage. A table of faulty scripts runs
 * through one parameterised test that looks at the line number and message of the ScriptError. The
 * remaining tests look at the steps returned for good input: line, verb, arguments and trimmed
 * text.
 */
#include <gtest/gtest.h>

#include "hosts/headless/Script.hpp"

namespace {

struct BadScript {
  const char* name;
  const char* text;
  int line;
  const char* message;  // part of the error
};

class ScriptRefuses : public testing::TestWithParam<BadScript> {};

TEST_P(ScriptRefuses, NamingTheLine) {
  const BadScript& c = GetParam();
  try {
    hosts::parseScript(c.text, "flow.steps");
    FAIL() << "parsed: " << c.text;
  } catch (const hosts::ScriptError& e) {
    EXPECT_EQ(e.line(), c.line);
    std::string what = e.what();
    // The prefix must be at position 0, while the message may appear anywhere after it, so table
    // entries can give just the telling part.
    EXPECT_EQ(what.rfind("flow.steps:" + std::to_string(c.line) + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
  }
}

// The last argument makes each case's name part of the test name, so names must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Steps, ScriptRefuses,
    testing::Values(BadScript{"UnknownStep", "tapp btnLogin", 1, "unknown step \"tapp\""},
                    BadScript{"WordForDuration", "# sign in\n\nadvance soon", 3, "\"soon\" is not a duration"},
                    BadScript{"NegativeDuration", "advance 100\nadvance -5", 2, "\"-5\" is not a duration"},
                    BadScript{"MissingPath", "tap", 1, "tap takes 1 argument: tap <path>"},
                    BadScript{"ExtraArgument", "tap btnA btnB", 1, "tap takes 1 argument"},
                    BadScript{"MissingText", "type txtName", 1, "type takes 2 arguments"},
                    BadScript{"ArgumentToBareStep", "activate now", 1, "activate takes 0 arguments"},
                    BadScript{"FrameZero", "expect-frame mcHand 0", 1, "is not a frame number"},
                    BadScript{"FractionalFrame", "expect-frame mcHand 1.5", 1, "is not a frame number"},
                    BadScript{"ZeroZoom", "zoom mcPhoto 0", 1, "is not a positive factor"},
                    BadScript{"UnknownKey", "key Space", 1, "unknown key \"Space\""},
                    BadScript{"EmptyPathName", "tap mcMenu//btnPlay", 1, "empty name"},
                    BadScript{"DurationWithUnit", "wait-until-popup LoadingPopup 1s", 1, "\"1s\" is not a duration"}),
    [](const testing::TestParamInfo<BadScript>& info) { return std::string(info.param.name); });

TEST(Script, ReadsStepsWithTheirLinesAndFreeText) {
  // Five steps come from seven lines. Indents, trailing blanks and the carriage return on the
  // sixth line must not reach the arguments.
  auto steps = hosts::parseScript(
      "# log in\n"
      "  tap mcStart/btnLogin  \n"
      "\n"
      "type txtMail  anna@example.org and more \n"
      "wait-until-popup none\n"
      "wait-until-screen MainMenuScreen 2500\r\n"
      "expect-text txtMail\n",
      "s");
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[0].verb, "tap");
  EXPECT_EQ(steps[0].args, std::vector<std::string>{"mcStart/btnLogin"});
  EXPECT_EQ(steps[1].line, 4);
  // The last argument of type is free text up to the end of the line, so its inner spaces do not
  // split it.
  EXPECT_EQ(steps[1].args, (std::vector<std::string>{"txtMail", "anna@example.org and more"}));
  EXPECT_EQ(steps[2].args, std::vector<std::string>{"none"});
  EXPECT_EQ(steps[3].args, (std::vector<std::string>{"MainMenuScreen", "2500"}));
  // The text may be left out here, unlike for type, which refuses a single argument.
  EXPECT_EQ(steps[4].args, std::vector<std::string>{"txtMail"});
  // The step keeps its line as written, double space included; only the ends are trimmed.
  EXPECT_EQ(steps[1].text, "type txtMail  anna@example.org and more");
}

TEST(Script, EmptyScriptHasNoSteps) {
  EXPECT_TRUE(hosts::parseScript("", "s").empty());
  EXPECT_TRUE(hosts::parseScript("\n# only a comment\n\n", "s").empty());
}

}  // namespace
