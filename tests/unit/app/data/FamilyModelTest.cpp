/*
 * Checks the family model through its draft, its list of saved sessions and what a second model
 * reads back from the same store. Edits gather in the draft, a save turns them into a record in
 * the list, and opening a session copies a record back into the draft. Time moves only when a test
 * or saveFamilies adds to the fixture's clock, so record times are compared exactly. openSession
 * counts sessions from 1, while curSessionIndex, removeSession and the list itself count from 0.
 */
#include "runtime/core/Log.hpp"
#include "tests/unit/app/data/DataFixture.hpp"

using family::photo;

TEST_F(DataTest, FreshDraftAndTheFingerBeingEdited) {
  auto data = make();
  EXPECT_EQ(data->draft.curFingerNum(), 1);
  EXPECT_EQ(data->draft.family().finger(1).photo, nullptr);
  EXPECT_EQ(data->repository.getCurSession(), nullptr);
  EXPECT_TRUE(data->draft.isEmptyHand());
  EXPECT_FALSE(data->draft.isFingersSet());
  EXPECT_FALSE(data->draft.isBackgroundSet());
  // Until one is chosen, finger n has member n.
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(data->draft.family().finger(n).member, n);

  auto image = photo(1, 3);
  auto voice = family::voice(1, 3);
  data->draft.setFingerNum(3);
  data->draft.setFingerImage(image);
  data->draft.setFamilyMember(9);
  data->draft.setFamilyMemberVoice(voice);
  // Held by reference across the later setter calls, so the checks below also show that the finger
  // is changed in place.
  const Finger& third = data->draft.family().finger(3);
  EXPECT_EQ(third.photo, image);
  EXPECT_EQ(third.member, 9);
  EXPECT_EQ(third.voice, voice);
  EXPECT_EQ(&data->draft.curFinger(), &third);
  EXPECT_FALSE(data->draft.isEmptyHand());

  data->draft.setFamilyMember(0);
  EXPECT_EQ(third.member, 1) << "0 reads as 1";
  // Members run from 1 to 17. A value outside is ignored rather than clamped: 18 leaves 1 and does
  // not become 17.
  for (int bad : {-1, 18}) {
    data->draft.setFamilyMember(bad);
    EXPECT_EQ(third.member, 1) << bad;
  }

  data->draft.setFingerNum(1);
  EXPECT_EQ(data->draft.curFinger().photo, nullptr) << "the cursor moved to a finger without a photo";
  // Fingers run from 1 to 5; other numbers leave the cursor where it was.
  for (int bad : {0, 6, -1}) {
    data->draft.setFingerNum(bad);
    EXPECT_EQ(data->draft.curFingerNum(), 1);
  }
}

TEST_F(DataTest, AFifthSaveDropsTheFirstRecordAndLandsOnThree) {
  auto data = make();
  data->loadFamily();
  saveFamilies(*data, {1, 2, 3, 4});
  EXPECT_EQ(data->repository.curSessionIndex(), 3);
  // Captured only from here, so that the lines are those of the fifth save alone.
  rt::LogCapture logs;
  saveFamilies(*data, {5});
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Saving session...", "Session saved"}));
  // The saves are a millisecond apart, so the first family's time is now - 4; its absence shows
  // that the oldest of five was dropped to keep four.
  EXPECT_EQ(times(*data), (std::vector<double>{now - 3, now - 2, now - 1, now}));
  EXPECT_EQ(data->repository.curSessionIndex(), 3);
  // The same object, not an equal copy: the current session is the record in the list.
  ASSERT_EQ(data->repository.getCurSession(), data->repository.sessions()[3]);
  family::expectRecord(*data->repository.getCurSession(), 5, now);

  // The first model is gone before the second reads, so the times can only come from the store.
  data.reset();
  auto reread = make();
  reread->loadFamily();
  EXPECT_EQ(times(*reread), (std::vector<double>{now - 3, now - 2, now - 1, now}));
}

TEST_F(DataTest, ResavingAnOpenedRecordKeepsItsPlaceRenewsTimeAndClearsVideoTime) {
  auto data = make();
  saveFamilies(*data, {1, 2, 3});
  // Copied as a number, since saving again changes the record's time.
  const double second = data->repository.sessions()[1]->time;
  {
    rt::LogCapture logs;
    data->draft.openSession(2);
    ASSERT_EQ(logs.lines().size(), 2u);
    // The text in the parentheses is not compared, only what surrounds it and the " - " within.
    EXPECT_EQ(logs.lines()[0].rfind("Opening session 2 (", 0), 0u) << logs.lines()[0];
    EXPECT_NE(logs.lines()[0].find(" - "), std::string::npos);
    EXPECT_EQ(logs.lines()[0].substr(logs.lines()[0].size() - 4), ")...");
    EXPECT_EQ(logs.lines()[1], "Opened");
  }
  // Session 2 for openSession is index 1 in the list.
  EXPECT_EQ(data->repository.curSessionIndex(), 1);
  EXPECT_EQ(data->draft.family().finger(4).member, family::type(2, 4));
  // Set by hand so that the save below has something to clear.
  data->repository.getCurSession()->videoTime = now;
  EXPECT_TRUE(data->repository.getCurSession()->isVideoTimeSet());

  data->draft.setFingerNum(4);
  // Differs from the member the seed gave this finger, (2 * 5 + 4) % 17 + 1 = 15, so types[3]
  // shows that the edit was saved.
  data->draft.setFamilyMember(17);
  now += 1000;
  ASSERT_TRUE(data->draft.saveFamily());
  ASSERT_EQ(data->repository.sessions().size(), 3u);
  EXPECT_EQ(data->repository.curSessionIndex(), 1);
  const auto& record = *data->repository.sessions()[1];
  EXPECT_GT(record.time, second);
  EXPECT_EQ(record.time, now);
  EXPECT_FALSE(record.isVideoTimeSet());
  EXPECT_EQ(record.types[3], 17);
  EXPECT_EQ(data->repository.getCurSession(), data->repository.sessions()[1]);
}

TEST_F(DataTest, HandAndBackgroundReachOnlyTheCurrentRecord) {
  auto data = make();
  data->loadFamily();
  saveFamilies(*data, {1, 2});
  data->account.saveUser("mum@example.org", "pw");
  data->draft.resetFamily();
  EXPECT_EQ(data->repository.getCurSession(), nullptr);
  EXPECT_EQ(data->repository.sessions().size(), 2u) << "a new family leaves the list alone";
  EXPECT_EQ(data->account.userName(), "mum@example.org");
  EXPECT_EQ(data->draft.curHandNum(), 0);
  EXPECT_TRUE(data->draft.isEmptyHand());

  // No session is current after the reset, so these stay in the draft. The first record's hand is
  // 2 already, so there it is the background, 2 against 5, that would betray a stray write.
  data->draft.setHand(2);
  data->draft.setBackground(5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(data->repository.sessions()[i]->hand, family::hand(i + 1));
    EXPECT_EQ(data->repository.sessions()[i]->background, family::background(i + 1));
  }
  // A save needs a photo on all five fingers; voices and members may stay as they are.
  for (int n = 1; n <= 5; ++n) {
    data->draft.setFingerNum(n);
    data->draft.setFingerImage(photo(9, n));
  }
  now += 1;
  ASSERT_TRUE(data->draft.saveFamily());
  EXPECT_EQ(data->repository.sessions()[2]->hand, 2) << "the values enter the record at its first save";
  EXPECT_EQ(data->repository.sessions()[2]->background, 5);

  // On an opened record they change it at once in memory, and reach the file when the app closes.
  data->draft.openSession(1);
  // Session 1 is now current, so the setters write through to its record.
  data->draft.setHand(3);
  data->draft.setBackground(7);
  data->repository.getCurSession()->videoTime = 1234;
  EXPECT_EQ(data->repository.sessions()[0]->hand, 3);
  // No save was called after these changes; closing the model is what brings them to the store.
  data.reset();
  auto reread = make();
  reread->loadFamily();
  ASSERT_EQ(reread->repository.sessions().size(), 3u);
  EXPECT_EQ(reread->repository.sessions()[0]->hand, 3);
  EXPECT_EQ(reread->repository.sessions()[0]->background, 7);
  EXPECT_EQ(reread->repository.sessions()[0]->videoTime, 1234);
}

TEST_F(DataTest, OpeningASessionOutOfRangeChangesNothing) {
  auto data = make();
  saveFamilies(*data, {1, 2});
  data->draft.openSession(1);
  // Away from finger 1, so that a cursor put back to the start would show.
  data->draft.setFingerNum(4);
  // The photo is held as a pointer, so even a reload of the same picture would show as a
  // difference.
  auto before = std::make_tuple(data->repository.curSessionIndex(), data->draft.curFingerNum(), data->draft.family().finger(1).photo,
                                data->draft.family().finger(1).member, data->draft.curHandNum(), data->draft.curBackgroundNum());
  rt::LogCapture logs;
  // With two sessions, 0 and 3 lie just outside the valid 1 to 2.
  for (int n : {0, 3, -1}) data->draft.openSession(n);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(before, std::make_tuple(data->repository.curSessionIndex(), data->draft.curFingerNum(), data->draft.family().finger(1).photo,
                                    data->draft.family().finger(1).member, data->draft.curHandNum(), data->draft.curBackgroundNum()));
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
    data->draft.setFingerNum(n);
    data->draft.setFingerImage(n == 1 ? image : photo(1, n));
  }
  // Works because the draft keeps the image object it was given, not a copy.
  image->setPixel32(2, 1, 0xFF445566);  // drawn after it was set: the save still sees it
  ASSERT_TRUE(data->draft.saveFamily());
  const ImageEntry& entry = data->repository.sessions()[0]->images[0];
  ASSERT_EQ(entry.width, 3);
  ASSERT_EQ(entry.height, 2);
  ASSERT_EQ(entry.byteArray->size(), 3u * 2 * 4);
  const ByteBuffer& b = *entry.byteArray;
  // Four bytes a pixel in the order alpha, red, green, blue, left to right. Bytes 4 to 11 are the
  // second and third pixels; the half-transparent red keeps its full 0xFF and is not scaled by its
  // alpha.
  EXPECT_EQ(ByteBuffer(b.begin() + 4, b.begin() + 12), (ByteBuffer{0x80, 0xFF, 0x00, 0x00, 0xFF, 0x11, 0x22, 0x33}));
  // A row is 3 * 4 = 12 bytes with no padding, so the second one starts at byte 12.
  EXPECT_EQ(ByteBuffer(b.begin() + 12, b.begin() + 16), (ByteBuffer{0xFF, 0xA0, 0xB0, 0xC0})) << "second row";

  // Empties the draft first, so that the photo read next is rebuilt from the record.
  data->draft.resetFamily();
  data->draft.openSession(1);
  auto back = data->draft.family().finger(1).photo;
  ASSERT_TRUE(back);
  EXPECT_NE(back, image);
  EXPECT_EQ(back->width(), 3);
  EXPECT_EQ(back->height(), 2);
  EXPECT_FALSE(back->transparent());
  // Only the alpha is replaced: 0x00000000 comes back as opaque black and 0x80FF0000 as full red.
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
  data->draft.openSession(3);
  rt::LogCapture logs;
  // Index 1 is the second record, so the times now - 2 and now remain.
  data->repository.removeSession(1);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Removing session...", "Session removed"}));
  EXPECT_EQ(times(*data), (std::vector<double>{now - 2, now}));
  // The index stays at 2 although the list now ends at 1, which is why there is no current
  // session.
  EXPECT_EQ(data->repository.curSessionIndex(), 2) << "left for the main menu to set";
  EXPECT_EQ(data->repository.getCurSession(), nullptr);
  // Indexes past the end or below zero remove nothing.
  data->repository.removeSession(2);
  data->repository.removeSession(-1);
  EXPECT_EQ(data->repository.sessions().size(), 2u);

  // The first model is still open here, so the removal reached the store without waiting for it to
  // close.
  auto reread = make();
  reread->loadFamily();
  EXPECT_EQ(times(*reread), (std::vector<double>{now - 2, now}));
}

TEST_F(DataTest, AFamilyWithAMissingPhotoIsNotSaved) {
  auto data = make();
  family::fill(*data, 1);
  data->draft.setFingerNum(5);
  // Takes back the photo that fill gave the last finger; one gap is enough to refuse the whole
  // save and leave the list empty.
  data->draft.setFingerImage(nullptr);
  rt::LogCapture logs;
  EXPECT_FALSE(data->draft.saveFamily());
  EXPECT_TRUE(data->repository.sessions().empty());
  EXPECT_TRUE(logs.contains("finger 5 has no photo"));
  EXPECT_FALSE(logs.contains("Session saved"));
}
