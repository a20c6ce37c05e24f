/*
 * Drives text fields the way a user would, with focus, key names and committed text, then reads
 * back the text, caret, selection, box or drawn pixels. The drawing tests render a field onto a
 * white image, so any pixel that is not white is ink the field left. Typing counts only after
 * onFocusIn on an input field, which is why focus comes before the typed text. The last tests use
 * huge or mark-laden strings, where the stored text stays whole while the shown text is cut, with
 * a table from code points to shown bytes linking the two.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>

#include "runtime/core/Image.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/unit/runtime/text/Repeat.hpp"

using rt::TextAlign;
using rt::TextField;
using rt::TextFormat;
using text_test::repeat;

namespace {

// The result of setText is dropped, so pass valid UTF-8 here: a refused text would leave the field
// without it. The box fits inside the default picture of draw.
std::shared_ptr<TextField> inputField(const std::string& text = "") {
  auto f = std::make_shared<TextField>(TextField::Type::Input);
  f->setBox({0, 0, 300, 40});
  f->setText(text);
  return f;
}

// Draws the field on white and returns the picture.
std::shared_ptr<rt::Image> draw(const TextField& f, int w = 320, int h = 60) {
  auto img = std::make_shared<rt::Image>(w, h, true, 0xFFFFFFFF);
  cairo_t* cr = cairo_create(img->surface());
  f.drawContent(cr, rt::DrawContext{});
  cairo_destroy(cr);
  // The drawing went through the cairo surface and not through the image's own methods, so the
  // image is told before its pixels are read.
  img->markDirty();
  return img;
}

// The default area reaches far past the pictures drawn here, so it counts the whole image. A pixel
// is placed by its integer coordinates, not its centre.
int countPixels(const rt::Image& img, const std::function<bool(std::uint32_t)>& pred, rt::Rect area = {0, 0, 1e9, 1e9}) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (area.contains(x, y) && pred(img.getPixel32(x, y))) ++n;
  return n;
}

// Takes only strong ink: 0xFF0000 passes, while a glyph edge half blended into white, about (255,
// 128, 128), does not.
bool reddish(std::uint32_t p) { return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80; }
bool notWhite(std::uint32_t p) { return (p & 0xFFFFFF) != 0xFFFFFF; }

}  // namespace

TEST(TextField, RefusesTextThatIsNotUtf8AndKeepsWhatItHad) {
  // The string with a NUL needs its explicit length, or it would end at "a" and be accepted. NUL
  // is valid UTF-8 in itself but is refused all the same.
  const std::string bad[] = {"\xff", "ab\xe2\x82", "\xc0\xaf", std::string("a\0b", 3), "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const auto& s : bad) {
    TextField f(TextField::Type::Input);
    f.name = "txtEmail";
    ASSERT_TRUE(f.setText("kept"));
    rt::LogCapture log;
    EXPECT_FALSE(f.setText(s));
    // Without focus the typed text would be ignored before it was checked, and the second log line
    // expected below would not come.
    f.onFocusIn();
    f.onTextInput(s);
    EXPECT_EQ(f.text(), "kept");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("txtEmail")) << "the refusal names the field";
    EXPECT_TRUE(log.contains("not valid UTF-8"));
  }
}

TEST(TextField, TypingInsertsAtTheCaretAndBackspaceTakesWholeCodePoints) {
  auto f = inputField("ab");
  int changes = 0;
  f->on("change", [&](rt::Event&) { ++changes; });
  f->onFocusIn();
  EXPECT_EQ(f->caretIndex(), 2u);
  f->onKeyDown("Left");
  f->onTextInput("é😀");  // IME commits arrive as whole strings
  EXPECT_EQ(f->text(), "aé😀b");
  // The caret counts code points, not bytes: it stood at 1 after Left, and the two inserted
  // characters move it to 3 although they take six bytes.
  EXPECT_EQ(f->caretIndex(), 3u);
  EXPECT_EQ(f->length(), 4u);
  f->onKeyDown("Backspace");
  EXPECT_EQ(f->text(), "aéb");
  f->onKeyDown("Backspace");
  EXPECT_EQ(f->text(), "ab");
  f->onKeyDown("Home");
  f->onKeyDown("Backspace");  // nothing before the caret
  EXPECT_EQ(f->text(), "ab");
  f->onKeyDown("Delete");
  EXPECT_EQ(f->text(), "b");
  f->onTextInput("x\ny\tz");  // a single line: control characters dropped
  EXPECT_EQ(f->text(), "xyzb");
  // One change per edit that altered the text: the insertion, two Backspaces, the Delete and the
  // last typing. Backspace at the start changes nothing and is not counted.
  EXPECT_EQ(changes, 5);
}

TEST(TextField, SelectAllThenTypingReplacesEverything) {
  auto f = inputField("old@mail.com");
  f->onFocusIn();
  f->onKeyDown("SelectAll");
  EXPECT_EQ(f->selectionBegin(), 0u);
  EXPECT_EQ(f->selectionEnd(), f->length());
  f->onTextInput("n");
  EXPECT_EQ(f->text(), "n");
  f->selectAll();
  f->onKeyDown("Backspace");
  EXPECT_EQ(f->text(), "");
}

TEST(TextField, MaxCharsLimitsTypingByCodePointsButNotCode) {
  auto f = inputField();
  f->setMaxChars(4);
  f->onFocusIn();
  f->onTextInput("ü😀");
  // Two of the four places are taken, so this text is cut to "ab" rather than refused whole.
  f->onTextInput("abc");
  EXPECT_EQ(f->text(), "ü😀ab");
  f->onTextInput("z");
  EXPECT_EQ(f->text(), "ü😀ab");
  f->selectAll();
  f->onTextInput("123456");  // the selection frees its room
  EXPECT_EQ(f->text(), "1234");
  EXPECT_TRUE(f->setText("longer than four"));
  EXPECT_EQ(f->text(), "longer than four");
}

TEST(TextField, StaticFieldsTakeNoFocusAndNoTyping) {
  // A field made without a type is not an input field, so focus is refused and the keys after it
  // have no effect.
  TextField f;
  f.setText("v.1.0");
  f.onFocusIn();
  f.onTextInput("x");
  f.onKeyDown("Backspace");
  EXPECT_FALSE(f.hasFocus());
  EXPECT_EQ(f.text(), "v.1.0");
}

TEST(TextField, PasswordShowsOneBulletPerCharacterAndKeepsTheText) {
  TextFormat fmt;
  fmt.size = 30;
  auto masked = inputField("pä😀");
  masked->setTextFormat(fmt);
  masked->setDisplayAsPassword(true);
  EXPECT_EQ(masked->text(), "pä😀");
  TextField bullets(TextField::Type::Input);
  bullets.setBox({0, 0, 300, 40});
  bullets.setTextFormat(fmt);
  bullets.setText("\u2022\u2022\u2022");
  // Both fields share box and format and neither has focus, so no caret is drawn and equal pixels
  // mean equal glyphs.
  EXPECT_EQ(draw(*masked)->getPixels(), draw(bullets)->getPixels());
  masked->setDisplayAsPassword(false);  // the placeholder look: readable again
  EXPECT_NE(draw(*masked)->getPixels(), draw(bullets)->getPixels());
  masked->setDisplayAsPassword(true);
  masked->onFocusIn();
  // Backspace must take the last character of the real text, four bytes here, and not one of the
  // bullets shown.
  masked->onKeyDown("Backspace");
  EXPECT_EQ(masked->text(), "pä");
}

TEST(TextField, AutoSizedBoxKeepsItsAnchorAsTheTextGrows) {
  struct Case {
    TextAlign align;
    std::function<double(const rt::Rect&)> anchored;  // the box edge that stays on the anchor
  };
  // The 2 is the gap between the box edge and the anchor: with the anchor at 100, a left-aligned
  // box starts at 98 and a right-aligned one ends at 102.
  const Case cases[] = {
      {TextAlign::Left, [](const rt::Rect& b) { return b.x + 2; }},
      {TextAlign::Center, [](const rt::Rect& b) { return b.x + b.width / 2; }},
      {TextAlign::Right, [](const rt::Rect& b) { return b.right() - 2; }},
  };
  for (const auto& c : cases) {
    TextField f;
    TextFormat fmt;
    fmt.align = c.align;
    f.setTextFormat(fmt);
    f.setAnchor({100, 50});
    f.setText("v.1");
    rt::Rect small = f.box();
    f.setText("v.1.0.12345");
    rt::Rect big = f.box();
    EXPECT_GT(big.width, small.width + 20);
    EXPECT_NEAR(c.anchored(small), 100, 1e-9);
    EXPECT_NEAR(c.anchored(big), 100, 1e-9);
    EXPECT_LT(big.y, 50);  // the baseline runs through the box, below its top
    EXPECT_GT(big.bottom(), 50);
    EXPECT_NEAR(f.width(), big.width, 1e-9);
  }
}

TEST(TextField, FriendlyFontIsInstalledAndChosen) {
  TextField comic, dejavu;
  TextFormat fmt;
  fmt.font = "Comic Neue";
  comic.setTextFormat(fmt);
  fmt.font = "DejaVu Sans";
  dejavu.setTextFormat(fmt);
  comic.setText("Enter your email");
  dejavu.setText("Enter your email");
  // If Comic Neue were missing and DejaVu Sans stood in for it, the two widths would be equal.
  EXPECT_GT(std::abs(comic.textWidth() - dejavu.textWidth()), 5);
  TextField unknown;
  fmt.font = "No Such Font Family";
  unknown.setTextFormat(fmt);
  unknown.setText("Enter your email");
  EXPECT_NEAR(unknown.textWidth(), comic.textWidth(), 1e-6) << "unknown families fall back to the friendly font";
}

TEST(TextField, DrawsInItsColourInsideItsFixedBox) {
  TextField f(TextField::Type::Input);
  TextFormat fmt;
  fmt.color = 0xFF0000;
  fmt.size = 28;
  f.setTextFormat(fmt);
  f.setBox({10, 10, 120, 40});
  f.setText("a very long text that runs far past the box");
  auto img = draw(f);
  EXPECT_GT(countPixels(*img, reddish, {10, 10, 120, 40}), 50);
  // The box ends at x = 130 and y = 50, so both empty areas start one pixel beyond it.
  EXPECT_EQ(countPixels(*img, notWhite, {131, 0, 200, 60}), 0) << "clipped to the box";
  EXPECT_EQ(countPixels(*img, notWhite, {0, 51, 320, 10}), 0);
}

TEST(TextField, FocusShowsTheCaretAndScrollsToIt) {
  TextFormat fmt;
  fmt.size = 28;
  auto f = inputField();
  f->setTextFormat(fmt);
  f->setBox({0, 0, 150, 40});
  // An empty field without focus leaves no ink, so what appears after onFocusIn is the caret
  // alone.
  EXPECT_EQ(countPixels(*draw(*f), notWhite), 0);
  f->onFocusIn();
  EXPECT_TRUE(f->hasFocus());
  EXPECT_GT(countPixels(*draw(*f), notWhite), 20) << "the caret";
  f->onTextInput("abcdefghijklmnopqrstuvwxyz");
  // The caret at the end stays in view: the right end of the box has ink.
  EXPECT_GT(countPixels(*draw(*f), notWhite, {110, 0, 40, 40}), 20);
  f->onKeyDown("Home");
  auto atHome = draw(*f);
  EXPECT_GT(countPixels(*atHome, notWhite, {0, 0, 8, 40}), 20);
  f->onFocusOut();
  EXPECT_FALSE(f->hasFocus());
  f->onTextInput("x");
  EXPECT_EQ(f->text(), "abcdefghijklmnopqrstuvwxyz") << "no typing without focus";
}

namespace {
// Two bytes in UTF-8, which the byte positions in the tables below depend on.
const std::string kAcute = "\u0301";  // a combining mark
}  // namespace

TEST(TextField, HostileTextIsKeptWholeButOnlyAShapeableShareIsShown) {
  struct Case {
    const char* name;
    std::string text;
    bool password;
  };
  const Case cases[] = {
      {"a letter under 100,000 marks", "a" + repeat(kAcute, 100000), false},
      {"100,000 marks on nothing", repeat(kAcute, 100000), false},
      {"letters with 40 marks each", repeat("o" + repeat(kAcute, 40), 3000), false},
      {"200,000 letters", repeat("x", 200000), false},
      {"a password of 100,000 marks", "a" + repeat(kAcute, 100000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = inputField(c.text);
    f->setDisplayAsPassword(c.password);
    EXPECT_EQ(f->text(), c.text);
    // With 1000 code points shown the bound is 48,000; 200,000 letters laid out in full would pass
    // it unless each were narrower than 0.24.
    EXPECT_LT(f->textWidth(), rt::ShapedText::kMaxCodePoints * 24 * 2.0);
    f->onFocusIn();
    EXPECT_GT(countPixels(*draw(*f), notWhite), 0) << "drawn with its caret";
    f->onTextInput("Z");
    EXPECT_EQ(f->text(), c.text + "Z") << "typing goes to the real text's end";
    f->onKeyDown("Backspace");
    f->onKeyDown("Backspace");
    // The first Backspace took the Z, the second the last code point of the original text: one
    // byte for an x, two for a mark.
    EXPECT_EQ(f->text(), c.text.substr(0, c.text.size() - (c.text.back() == 'x' ? 1 : kAcute.size())));
    f->selectAll();
    // The selection ends far beyond the shown part; drawing it only has to finish, so the picture
    // is not looked at.
    draw(*f);
  }
}

TEST(ShapedText, KeepsThirtyMarksPerLetterAndAThousandCodePoints) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
    std::size_t codePoint, byte;  // where one code point of the text lies in what is shown
  };
  // In the first row the letter takes one byte and its thirty kept marks sixty, so x, code point
  // 32, lies at byte 61. The dropped mark, code point 31, maps to the same byte. Code points past
  // the thousandth map to the end of the shown text, and the third bullet starts at 2 * 3 = 6.
  const Case cases[] = {
      {"marks past thirty are dropped", "e" + repeat(kAcute, 31) + "x", "e" + repeat(kAcute, 30) + "x", 32, 61},
      {"a dropped mark lies where it would have been", "e" + repeat(kAcute, 31) + "x", "e" + repeat(kAcute, 30) + "x", 31, 61},
      {"each letter has its own thirty", repeat("e" + repeat(kAcute, 30), 2), repeat("e" + repeat(kAcute, 30), 2), 31, 61},
      {"the thousandth code point ends it", repeat("x", 1005), repeat("x", 1000), 1003, 1000},
      {"a password shows bullets", "a" + kAcute + "b", repeat("\u2022", 3), 2, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text decides the mode: a row whose shown text starts with a bullet is shaped as
    // a password.
    auto s = rt::ShapedText::of(c.text, c.shown.rfind("\u2022", 0) == 0);
    EXPECT_EQ(s.text, c.shown);
    ASSERT_LT(c.codePoint, s.byteOf.size());
    EXPECT_EQ(s.byteOf[c.codePoint], c.byte);
    // The table has a closing entry after the last code point: for the three bullets it is 9, the
    // end of the shown bytes.
    EXPECT_EQ(s.byteOf.back(), c.shown.size());
  }
}
