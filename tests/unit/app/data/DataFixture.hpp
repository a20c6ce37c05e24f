#pragma once
#include <gtest/gtest.h>
#include <memory>

#include "app/manager/Account.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/base/TimeUtil.hpp"
#include "tests/unit/runtime/store/local/StoreFixture.hpp"

// The family model as the app wires it: the sessions over the store, the account beside them and
// the draft on top.
struct DataModel {
  // On the platform's credential storage.
  DataModel() : account(repository), draft(repository) {}
  DataModel(std::shared_ptr<rt::LocalStore> store, std::shared_ptr<rt::CredentialStore> credentials)
      : repository(std::move(store)), account(repository, std::move(credentials)), draft(repository) {}
  // What the app reads as it starts.
  void loadFamily() {
    account.load();
    draft.loadFamily();
  }

  SessionRepository repository;
  Account account;
  FamilyDraft draft;
};

// A family made from a seed, so that a test (or another process) can make the same one again.
namespace family {

inline std::uint32_t pixel(int seed, int finger, int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>((seed * 977 + finger * 131 + x * 7 + y * 13) * 2654435761u & 0xFFFFFF);
}

inline rt::ImagePtr photo(int seed, int finger, int w = 24, int h = 16) {
  auto image = std::make_shared<rt::Image>(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->setPixel32(x, y, pixel(seed, finger, x, y));
  return image;
}

// Finger 2 has no voice and finger 4 an empty one: both are kept apart.
inline ByteBufferPtr voice(int seed, int finger, std::size_t samples = 300) {
  if (finger == 2) return nullptr;
  if (finger == 4) return std::make_shared<ByteBuffer>();
  auto b = std::make_shared<ByteBuffer>(samples * 4);
  for (std::size_t i = 0; i < b->size(); ++i) (*b)[i] = static_cast<std::uint8_t>(seed * 31 + finger * 7 + i);
  return b;
}

inline int type(int seed, int finger) { return (seed * 5 + finger) % 17 + 1; }
inline int hand(int seed) { return seed % 3 + 1; }
inline int background(int seed) { return seed % 6 + 1; }

inline void fill(DataModel& data, int seed, int w = 24, int h = 16, std::size_t samples = 300) {
  for (int n = 1; n <= 5; ++n) {
    data.draft.setFingerNum(n);
    data.draft.setFingerImage(photo(seed, n, w, h));
    data.draft.setFamilyMember(type(seed, n));
    data.draft.setFamilyMemberVoice(voice(seed, n, samples));
  }
  data.draft.setHand(hand(seed));
  data.draft.setBackground(background(seed));
}

// Checks a record against the family of the seed, all fields.
inline void expectRecord(const FamilySession& s, int seed, double time, int w = 24, int h = 16, std::size_t samples = 300) {
  EXPECT_EQ(s.time, time);
  for (int n = 1; n <= 5; ++n) {
    const ImageEntry& e = s.images[n - 1];
    ASSERT_EQ(e.width, w);
    ASSERT_EQ(e.height, h);
    ASSERT_TRUE(e.byteArray);
    EXPECT_EQ(*e.byteArray, *ImageEntry::fromImage(*photo(seed, n, w, h)).byteArray) << "finger " << n;
    ByteBufferPtr v = voice(seed, n, samples);
    ASSERT_EQ(s.voices[n - 1] == nullptr, v == nullptr) << "finger " << n;
    if (v) {
      EXPECT_EQ(*s.voices[n - 1], *v) << "finger " << n;
    }
    EXPECT_EQ(s.types[n - 1], type(seed, n));
  }
  EXPECT_EQ(s.hand, hand(seed));
  EXPECT_EQ(s.background, background(seed));
}

}  // namespace family

class DataTest : public StoreTest {
 protected:
  DataTest() : _previousClock(TimeUtil::setClock([this] { return now; })) {}
  ~DataTest() override { TimeUtil::setClock(_previousClock); }

  // A model on the store in this test's folder, with passwords in memory, on the clock the test sets.
  std::unique_ptr<DataModel> make() {
    return std::make_unique<DataModel>(rt::LocalStore::open("Quillaby"), rt::CredentialStore::memoryOnly());
  }
  // Saves the family of each seed as a new session, a millisecond apart.
  void saveFamilies(DataModel& data, std::initializer_list<int> seeds) {
    for (int seed : seeds) {
      data.draft.resetFamily();
      family::fill(data, seed);
      now += 1;
      ASSERT_TRUE(data.draft.saveFamily());
    }
  }
  std::vector<double> times(const DataModel& data) const {
    std::vector<double> out;
    for (const auto& s : data.repository.sessions()) out.push_back(s->time);
    return out;
  }

  double now = 1.7e12;

 private:
  TimeUtil::Clock _previousClock;
};
