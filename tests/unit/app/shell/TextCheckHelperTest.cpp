#include <gtest/gtest.h>

#include "app/base/TextCheckHelper.hpp"

TEST(TextCheckHelper, EmptyTextIgnoresEveryKindOfWhiteSpace) {
  struct Case {
    const char* text;
    bool empty;
  } cases[] = {
      {"", true}, {"   ", true}, {" \t\r\n ", true}, {"\xC2\xA0\xE3\x80\x80", true}, {"\xC2\x85\xE1\x9A\x80", true},
      {" a ", false}, {"\xC3\xA9", false}, {"\xE2\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TextCheckHelper::isEmptyText(c.text), c.empty) << '"' << c.text << '"';
}

TEST(TextCheckHelper, EmailIsTheSubstringRule) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"mum@example.com", true},
      {"  dad.smith_1-x@mail.example.org  ", true},  // spaces around pass
      {"a@b.co", true},
      {"a@b.museum", true},     // five letters: the first four satisfy the rule
      {"a@b.COM", false},       // capital ending
      {"a@b.c", false},         // one-letter ending
      {"Mum@example.com", true},  // the local part's last character is what counts
      {"muM@example.com", false}, // capital right before the at sign
      {"mum+@example.com", false},
      {"mum@exa_mple.com", false},  // underscore between the at sign and the first full stop
      {"mum@example", false},
      {"@example.com", false},
      {"mum@.com", false},
      {"x mum@example.com y", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TextCheckHelper::isValidEmail(c.text), c.valid) << c.text;
}
