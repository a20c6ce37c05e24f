/*
 * Checks the model of the family being edited together with its list of saved records. Tests get a
 * model from make(), fill it through its setters or saveFamilies(), and compare the model, the
 * records and the log. The fixture's now is the save time, and saveFamilies() moves it on by 1
 * before a save, so expected times read as now - 3 to now. To check what was stored, a test loads
 * a second model. openSession() counts sessions from 1, while curSessionIndex() and
 * removeSession() count from 0.
 */
#include "runtime/core/Log.hpp"
#include "tests/unit/app/data/DataFixture.hpp"

using family::photo;

TEST_F(DataTest, FreshModelAndTheFingerNumberAndPositionRule) {
  auto data = make();
  EXPECT_EQ(data->curFingerNum(), 1);
  EXPECT_EQ(data->getFamilyMember(1), 1);
  EXPECT_EQ(data->getFingerImage(0), nullptr);
  EXPECT_EQ(data->getCurSession(), nullptr);
  EXPECT_TRUE(data->isEmptyHand());
  EXPECT_FALSE(data->isFingersSet());
  EXPECT_FALSE(data->isBackgroundSet());
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(data->getFamilyMember(n), n);

  auto image = photo(1, 3);
  auto voice = family::voice(1, 3);
  // The setters write to the current finger, so its number has to be set first. Finger 3 is
  // position 2 when the photo is asked for.
  data->setFingerNum(3);
  data->setFingerImage(image);
  data->setFamilyMember(9);
  data->setFamilyMemberVoice(voice);
  EXPECT_EQ(data->getFingerImage(2), image) << "a photo is asked for by position";
  EXPECT_EQ(data->getFamilyMember(3), 9) << "a type by finger number";
  EXPECT_EQ(data->getFamilyMemberVoice(3), voice);
  EXPECT_EQ(data->curFingerImage(), image);
  EXPECT_EQ(data->curFamilyMember(), 9);
  EXPECT_FALSE(data->isEmptyHand());

  // curFamilyMember() returns the 0 that was set, but getFamilyMember() puts 1 in its place.
  data->setFamilyMember(0);
  EXPECT_EQ(data->curFamilyMember(), 0) << "as stored";
  EXPECT_EQ(data->getFamilyMember(3), 1) << "never 0";

  data->setFingerNum(1);
  EXPECT_EQ(data->curFingerImage(), image) << "the finger number does not change the current image";
  // Numbers outside 1 to 5 leave the current finger as it was, here 1. Lookups with them fall back
  // to type 1 and no voice.
  for (int bad : {0, 6, -1}) {
    data->setFingerNum(bad);
    EXPECT_EQ(data->curFingerNum(), 1);
    EXPECT_EQ(data->getFamilyMember(bad), 1);
    EXPECT_EQ(data->getFamilyMemberVoice(bad), nullptr);
  }
  EXPECT_EQ(data->getFingerImage(5), nullptr);
  EXPECT_EQ(data->getFingerImage(-1), nullptr);
}

TEST_F(DataTest, AFifthSaveDropsTheFirstRecordAndLandsOnThree) {
  auto data = make();
  data->loadFamily();
  saveFamilies(*data, {1, 2, 3, 4});
  EXPECT_EQ(data->curSessionIndex(), 3);
  // Captured after the first four saves, so the lines compared below belong to the fifth save
  // alone.
  rt::LogCapture logs;
  saveFamilies(*data, {5});
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Saving session...", "Session saved"}));
  // Four saves gave t0 + 1 to t0 + 4. The fifth adds t0 + 5 and drops t0 + 1, which leaves now - 3
  // to now with the new record at index 3 again.
  EXPECT_EQ(times(*data), (std::vector<double>{now - 3, now - 2, now - 1, now}));
  EXPECT_EQ(data->curSessionIndex(), 3);
  // Compares pointers: the current session is the very record in the list, not an equal copy.
  ASSERT_EQ(data->getCurSession(), data->sessions()[3]);
  family::expectRecord(*data->getCurSession(), 5, now);

  data.reset();
  auto reread = make();
  reread->loadFamily();
  EXPECT_EQ(times(*reread), (std::vector<double>{now - 3, now - 2, now - 1, now}));
}

TEST_F(DataTest, ResavingAnOpenedRecordKeepsItsPlaceRenewsTimeAndClearsVideoTime) {
  auto data = make();
  saveFamilies(*data, {1, 2, 3});
  const double second = data->sessions()[1]->time;
  {
    rt::LogCapture logs;
    data->openSession(2);
    ASSERT_EQ(logs.lines().size(), 2u);
    // rfind with position 0 tests for a prefix. The text inside the brackets is left open except
    // for its " - " separator.
    EXPECT_EQ(logs.lines()[0].rfind("Opening session 2 (", 0), 0u) << logs.lines()[0];
    EXPECT_NE(logs.lines()[0].find(" - "), std::string::npos);
    EXPECT_EQ(logs.lines()[0].substr(logs.lines()[0].size() - 4), ")...");
    EXPECT_EQ(logs.lines()[1], "Opened");
  }
  EXPECT_EQ(data->curSessionIndex(), 1);
  EXPECT_EQ(data->getFamilyMember(4), family::type(2, 4));
  data->getCurSession()->videoTime = now;
  EXPECT_TRUE(data->getCurSession()->isVideoTimeSet());

  data->setFingerNum(4);
  data->setFamilyMember(17);
  // Moves the clock so that the new save time cannot equal the old one.
  now += 1000;
  // Session 2 is still open, so the save replaces the record at index 1 instead of adding a
  // fourth.
  ASSERT_TRUE(data->saveFamily());
  ASSERT_EQ(data->sessions().size(), 3u);
  EXPECT_EQ(data->curSessionIndex(), 1);
  const auto& record = *data->sessions()[1];
  EXPECT_GT(record.time, second);
  EXPECT_EQ(record.time, now);
  EXPECT_FALSE(record.isVideoTimeSet());
  // Types are held by position, so finger 4 is types[3].
  EXPECT_EQ(record.types[3], 17);
  EXPECT_EQ(data->getCurSession(), data->sessions()[1]);
}

TEST_F(DataTest, HandAndBackgroundReachOnlyTheCurrentRecord) {
  auto data = make();
  data->loadFamily();
  saveFamilies(*data, {1, 2});
  data->saveUser("mum@example.org", "pw");
  data->resetFamily();
  EXPECT_EQ(data->getCurSession(), nullptr);
  EXPECT_EQ(data->sessions().size(), 2u) << "a new family leaves the list alone";
  EXPECT_EQ(data->userName(), "mum@example.org");
  EXPECT_EQ(data->curHandNum(), 0);
  EXPECT_TRUE(data->isEmptyHand());

  // No record is current after resetFamily(), so these values stay in the model and the two saved
  // records keep their own.
  data->setHand(2);
  data->setBackground(5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(data->sessions()[i]->hand, family::hand(i + 1));
    EXPECT_EQ(data->sessions()[i]->background, family::background(i + 1));
  }
  // All five fingers need a photo, because saveFamily() refuses a family that lacks one.
  for (int n = 1; n <= 5; ++n) {
    data->setFingerNum(n);
    data->setFingerImage(photo(9, n));
  }
  now += 1;
  ASSERT_TRUE(data->saveFamily());
  EXPECT_EQ(data->sessions()[2]->hand, 2) << "the values enter the record at its first save";
  EXPECT_EQ(data->sessions()[2]->background, 5);

  // On an opened record they change it at once in memory, and reach the file when the app closes.
  data->openSession(1);
  data->setHand(3);
  data->setBackground(7);
  data->getCurSession()->videoTime = 1234;
  EXPECT_EQ(data->sessions()[0]->hand, 3);
  data.reset();
  auto reread = make();
  reread->loadFamily();
  ASSERT_EQ(reread->sessions().size(), 3u);
  EXPECT_EQ(reread->sessions()[0]->hand, 3);
  EXPECT_EQ(reread->sessions()[0]->background, 7);
  EXPECT_EQ(reread->sessions()[0]->videoTime, 1234);
}

TEST_F(DataTest, OpeningASessionOutOfRangeChangesNothing) {
  auto data = make();
  saveFamilies(*data, {1, 2});
  data->openSession(1);
  // Finger 4 differs from a fresh model's 1, so a reset to the starting state would show in the
  // tuple.
  data->setFingerNum(4);
  auto before = std::make_tuple(data->curSessionIndex(), data->curFingerNum(), data->getFingerImage(0),
                                data->getFamilyMember(1), data->curHandNum(), data->curBackgroundNum());
  rt::LogCapture logs;
  // With two records the valid numbers are 1 and 2, so these are just below, just above and
  // negative.
  for (int n : {0, 3, -1}) data->openSession(n);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(before, std::make_tuple(data->curSessionIndex(), data->curFingerNum(), data->getFingerImage(0),
                                    data->getFamilyMember(1), data->curHandNum(), data->curBackgroundNum()));
}

TEST_F(DataTest, PhotosAreStoredAsBigEndianRowsAndComeBackOpaque) {
  auto data = make();
  auto image = std::make_shared<rt::Image>(3, 2, true);
  image->setPixel32(0, 0, 0x00000000);  // transparent
  image->setPixel32(1, 0, 0x80FF0000);  // half-transparent red
  image->setPixel32(2, 0, 0xFF112233);
  image->setPixel32(0, 1, 0xFFA0B0C0);
  image->setPixel32(1, 1, 0x01FFFFFF);
  for (int n = 1; n <= 5; ++n) {
    data->setFingerNum(n);
    data->setFingerImage(n == 1 ? image : photo(1, n));
  }
  image->setPixel32(2, 1, 0xFF445566);  // drawn after it was set: the save still sees it
  ASSERT_TRUE(data->saveFamily());
  const ImageEntry& entry = data->sessions()[0]->images[0];
  ASSERT_EQ(entry.width, 3);
  ASSERT_EQ(entry.height, 2);
  ASSERT_EQ(entry.byteArray->size(), 3u * 2 * 4);
  const ByteBuffer& b = *entry.byteArray;
  // A pixel takes four bytes, alpha first, then red, green and blue. Bytes 4 to 11 are therefore
  // pixels 1 and 2 of the first row, and with 3 * 4 = 12 bytes to a row the second one starts at
  // byte 12.
  EXPECT_EQ(ByteBuffer(b.begin() + 4, b.begin() + 12), (ByteBuffer{0x80, 0xFF, 0x00, 0x00, 0xFF, 0x11, 0x22, 0x33}));
  EXPECT_EQ(ByteBuffer(b.begin() + 12, b.begin() + 16), (ByteBuffer{0xFF, 0xA0, 0xB0, 0xC0})) << "second row";

  // Clearing the model first makes openSession() rebuild the photo from the stored bytes, which is
  // why a different image object comes back.
  data->resetFamily();
  data->openSession(1);
  auto back = data->getFingerImage(0);
  ASSERT_TRUE(back);
  EXPECT_NE(back, image);
  EXPECT_EQ(back->width(), 3);
  EXPECT_EQ(back->height(), 2);
  EXPECT_FALSE(back->transparent());
  // The alpha is replaced and the colour is not blended: 0x00000000 becomes 0xFF000000, and
  // 0x80FF0000 becomes 0xFFFF0000.
  EXPECT_EQ(back->getPixel32(0, 0), 0xFF000000u);
  EXPECT_EQ(back->getPixel32(1, 0), 0xFFFF0000u);
  EXPECT_EQ(back->getPixel32(2, 0), 0xFF112233u);
  EXPECT_EQ(back->getPixel32(0, 1), 0xFFA0B0C0u);
  EXPECT_EQ(back->getPixel32(2, 1), 0xFF445566u);
  for (std::uint32_t p : back->getPixels()) EXPECT_EQ(p >> 24, 0xFFu);
}

TEST_F(DataTest, RemovingASessionMovesTheRestDownAndPersists) {
  auto data = make();
  data->loadFamily();
  saveFamilies(*data, {1, 2, 3});
  data->openSession(3);
  rt::LogCapture logs;
  data->removeSession(1);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Removing session...", "Session removed"}));
  EXPECT_EQ(times(*data), (std::vector<double>{now - 2, now}));
  // The index is still 2 from openSession(3), but the list now ends at 1, so there is no current
  // session.
  EXPECT_EQ(data->curSessionIndex(), 2) << "left for the main menu to set";
  EXPECT_EQ(data->getCurSession(), nullptr);
  // Two records remain at positions 0 and 1, so both calls are out of range and do nothing.
  data->removeSession(2);
  data->removeSession(-1);
  EXPECT_EQ(data->sessions().size(), 2u);

  // The first model is still alive, so the removal is shown to reach the store without waiting for
  // the app to close.
  auto reread = make();
  reread->loadFamily();
  EXPECT_EQ(times(*reread), (std::vector<double>{now - 2, now}));
}

TEST_F(DataTest, AFamilyWithAMissingPhotoIsNotSaved) {
  auto data = make();
  family::fill(*data, 1);
  // Fills the whole family and then takes one photo away, so the missing photo is the one reason
  // for the refusal.
  data->setFingerNum(5);
  data->setFingerImage(nullptr);
  rt::LogCapture logs;
  EXPECT_FALSE(data->saveFamily());
  EXPECT_TRUE(data->sessions().empty());
  EXPECT_TRUE(logs.contains("finger 5 has no photo"));
  EXPECT_FALSE(logs.contains("Session saved"));
}
