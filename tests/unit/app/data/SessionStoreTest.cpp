/*
 * Checks that saved families, the user name and the password come back unchanged in a later run,
 * also when the store was damaged or its writer was killed. A test usually writes through one data
 * model, lets it go, and compares what a second model reads from the same directory. The fixture's
 * now is the shared clock: saveFamilies moves it on by one for each family, so the first family
 * saved from t0 bears the time t0 + 1. Damage is done through the store, by SQL or on the raw
 * bytes, and the logs tell what loading made of it.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "tests/unit/app/data/DataFixture.hpp"
#include "tests/unit/runtime/store/keyring/PrivateSecretService.hpp"

using nlohmann::json;

namespace {

// A real Secret Service for the whole program, before the first libsecret call.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

// Runs fn in a child process that exits when it returns; returns the child's exit status.
int inChild(const std::function<void()>& fn) {
  pid_t pid = ::fork();
  // The child leaves through _exit, so static destructors and the test framework's tear-down run
  // in the parent alone. A zero status says that fn returned; expectations that failed inside it
  // do not change the status.
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  // This is the raw word from waitpid, so a caller decodes it with WIFEXITED and WEXITSTATUS.
  return status;
}

// Joins the bytes of the directory's readable entries into one string, so that a single search
// covers the database and whatever files lie beside it. Subdirectories are not entered, and an
// entry that readFile gives nothing for is passed over.
std::string fileText(const std::filesystem::path& dir) {
  std::string all;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (auto b = rt::files::readFile(e.path())) all.append(b->begin(), b->end());
  }
  return all;
}

}  // namespace

// The writer runs in a child process, so nothing it held in memory can reach the reader. The
// child's changes to now are lost with it too, which is why the parent computes the expected times
// from t0.
TEST_F(DataTest, ARoundTripThroughTheFileInANewProcessGivesIdenticalRecords) {
  const double t0 = now;
  int status = inChild([this, t0] {
    auto data = make();
    data->loadFamily();
    saveFamilies(*data, {1, 2, 3});
    // openSession counts from 1: session 2 is the record at index 1, where the video time and the
    // last-video mark are looked for below.
    data->draft.openSession(2);
    data->repository.getCurSession()->videoTime = t0 + 500;
    data->repository.setLastVideoOfCurrent();
    data->account.saveUser("mum@example.org", "pw");
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto data = make();
  rt::LogCapture logs;
  data->loadFamily();
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Loading previous sessions...", "Loaded"}));
  EXPECT_EQ(data->account.userName(), "mum@example.org");
  ASSERT_EQ(data->repository.sessions().size(), 3u);
  for (int i = 0; i < 3; ++i) family::expectRecord(*data->repository.sessions()[i], i + 1, t0 + i + 1);
  EXPECT_EQ(data->repository.sessions()[1]->videoTime, t0 + 500);
  EXPECT_FALSE(data->repository.sessions()[0]->isVideoTimeSet());
  // An unset video time is NaN, which equals nothing, itself included, so it takes isnan and not
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(data->repository.sessions()[2]->videoTime));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data->repository.sessions()[i]->lastVideo, i == 1) << "whose video the app keeps";

  // The model holds the last record, its photos opaque, and the first record is current.
  EXPECT_EQ(data->repository.curSessionIndex(), 0);
  EXPECT_EQ(data->repository.getCurSession(), data->repository.sessions()[0]);
  EXPECT_EQ(data->draft.curFingerNum(), 1);
  EXPECT_EQ(data->draft.curHandNum(), family::hand(3));
  EXPECT_EQ(data->draft.curBackgroundNum(), family::background(3));
  for (int n = 1; n <= 5; ++n) {
    auto image = data->draft.family().finger(n).photo;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getPixels(), family::photo(3, n)->getPixels());
    EXPECT_EQ(data->draft.family().finger(n).member, family::type(3, n));
    ByteBufferPtr v = family::voice(3, n);
    // Some fingers may have no voice. Both sides must agree on that before either pointer is
    // followed.
    ASSERT_EQ(data->draft.family().finger(n).voice == nullptr, v == nullptr);
    if (v) {
      EXPECT_EQ(*data->draft.family().finger(n).voice, *v);
    }
  }

  // Loading again keeps the records, and so does the file after it.
  data->loadFamily();
  // The first model has to be gone before the next one opens the file, so that the second reading
  // shows what was really stored.
  data.reset();
  auto again = make();
  again->loadFamily();
  ASSERT_EQ(again->repository.sessions().size(), 3u);
  for (int i = 0; i < 3; ++i) family::expectRecord(*again->repository.sessions()[i], i + 1, t0 + i + 1);
}

TEST_F(DataTest, AnEmptyStoreLeavesTheModelAtItsStart) {
  auto data = make();
  rt::LogCapture logs;
  data->loadFamily();
  // With no sessions stored the closing "Loaded" line is absent, unlike after a load that found
  // records.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"Loading previous sessions..."});
  EXPECT_TRUE(data->repository.sessions().empty());
  EXPECT_TRUE(data->account.userName().empty());
  EXPECT_TRUE(data->account.userPassword().empty());
  EXPECT_EQ(data->draft.family().finger(2).member, 2);
  EXPECT_EQ(data->draft.curHandNum(), 0);
}

// A record that does not read whole is skipped with a log line; the records around it are kept.
TEST_F(DataTest, RecordsThatDoNotReadWholeAreSkipped) {
  json good;
  {
    auto data = make();
    saveFamilies(*data, {1});
    good = data->repository.sessions()[0]->toJson();
  }
  // Each call starts from a fresh copy of the good record, so a case differs from a valid record
  // by its own change alone.
  auto with = [&](const std::function<void(json&)>& change) {
    json r = good;
    change(r);
    return r;
  };
  const std::pair<const char*, json> bad[] = {
      {"pixels too short", with([](json& r) { r["images"][2]["byteArray"].get_binary().pop_back(); })},
      {"pixels too long", with([](json& r) { r["images"][0]["byteArray"].get_binary().push_back(0); })},
      {"zero width", with([](json& r) { r["images"][1]["width"] = 0; })},
      {"huge sides", with([](json& r) {
         // 1u << 31 is 2147483648, one more than a signed 32-bit integer can hold.
         r["images"][1]["width"] = 1u << 31;
         r["images"][1]["height"] = 1u << 31;
       })},
      {"wrapping sides", with([](json& r) {
         // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. With the pixels emptied as well, a
         // size check done in 32 bits would find 0 bytes wanted and 0 present, and take the
         // record.
         r["images"][1]["width"] = 65536;
         r["images"][1]["height"] = 65536;
         r["images"][1]["byteArray"] = json::binary({});
       })},
      {"negative height", with([](json& r) { r["images"][1]["height"] = -16; })},
      {"pixels as text", with([](json& r) { r["images"][3]["byteArray"] = "AAAA"; })},
      {"four images", with([](json& r) { r["images"].erase(4); })},
      {"six images", with([](json& r) { r["images"].push_back(r["images"][0]); })},
      {"voice of odd length", with([](json& r) { r["voices"][0] = json::binary({1, 2, 3}); })},
      {"voice as a number", with([](json& r) { r["voices"][0] = 5; })},
      {"voices not a list", with([](json& r) { r["voices"] = json::object(); })},
      {"type 0", with([](json& r) { r["types"][1] = 0; })},
      {"type 18", with([](json& r) { r["types"][4] = 18; })},
      {"type as text", with([](json& r) { r["types"][0] = "3"; })},
      {"type as a fraction", with([](json& r) { r["types"][0] = 2.5; })},
      {"hand 4", with([](json& r) { r["hand"] = 4; })},
      {"negative background", with([](json& r) { r["background"] = -1; })},
      {"no time", with([](json& r) { r.erase("time"); })},
      {"time as text", with([](json& r) { r["time"] = "yesterday"; })},
      {"video time as text", with([](json& r) { r["videoTime"] = "now"; })},
      {"time before 1970", with([](json& r) { r["time"] = -1.0; })},
      {"video time infinite", with([](json& r) { r["videoTime"] = std::numeric_limits<double>::infinity(); })},
      {"tuning as text", with([](json& r) { r["voiceTuned"] = "yes"; })},
      {"last video as a number", with([](json& r) { r["lastVideo"] = 1; })},
      {"not a record", json::array({1, 2})},
      {"nothing", json(nullptr)},
  };
  for (const auto& [what, record] : bad) {
    SCOPED_TRACE(what);
    {
      // The store lives in a block of its own, so it is closed before the model below opens the
      // same file.
      auto store = rt::LocalStore::open("Quillaby");
      // The second good record gets the time 2.0, so the checks can tell the two survivors apart
      // and see that their order held.
      json second = good;
      second["time"] = 2.0;
      store->set("sessions", json::array({good, record, second}));
      ASSERT_TRUE(store->flush());
    }
    auto data = make();
    rt::LogCapture logs;
    data->loadFamily();
    ASSERT_EQ(data->repository.sessions().size(), 2u);
    EXPECT_EQ(data->repository.sessions()[0]->time, good["time"].get<double>());
    EXPECT_EQ(data->repository.sessions()[1]->time, 2.0);
    // The log counts sessions from 1, so the bad record at index 1 is reported as session 2.
    EXPECT_TRUE(logs.contains("Skipped saved session 2 ("));
    EXPECT_TRUE(logs.contains("Loaded"));
  }
  // Not a number is how an unset video time may be stored.
  auto unset = FamilySession::fromJson(with([](json& r) { r["videoTime"] = std::nan(""); }), nullptr);
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->isVideoTimeSet());
}

// Whether a family's answers are sung in tune is kept with it; a record stored before there was a
// choice reads with it on, and the rest of it as it was.
TEST_F(DataTest, TheTuningChoiceIsKeptWithTheFamilyAndAnOlderRecordHasItOn) {
  json older;
  {
    auto data = make();
    saveFamilies(*data, {1, 2});
    data->draft.openSession(2);
    // The choice is set on the draft while session 2 is open, and flush stores it without another
    // saveFamily. Record 0 is left alone and must still read as tuned.
    data->draft.setVoiceTuned(false);
    data->repository.flush();
    older = data->repository.sessions()[0]->toJson();
  }
  {
    auto data = make();
    data->loadFamily();
    ASSERT_EQ(data->repository.sessions().size(), 2u);
    EXPECT_TRUE(data->repository.sessions()[0]->voiceTuned);
    EXPECT_FALSE(data->repository.sessions()[1]->voiceTuned);
    EXPECT_FALSE(data->draft.isVoiceTuned()) << "the last record fills the model";
    data->draft.openSession(1);
    EXPECT_TRUE(data->draft.isVoiceTuned());
  }
  // The key must be there first; otherwise erasing it would change nothing and the record would
  // not stand for an older one.
  ASSERT_TRUE(older.contains("voiceTuned"));
  older.erase("voiceTuned");
  {
    auto store = rt::LocalStore::open("Quillaby");
    store->set("sessions", json::array({older}));
    ASSERT_TRUE(store->flush());
  }
  auto data = make();
  data->loadFamily();
  ASSERT_EQ(data->repository.sessions().size(), 1u);
  // Only the missing choice may fall back to its default: the photos, voices and the rest must
  // still match seed 1.
  family::expectRecord(*data->repository.sessions()[0], 1, older["time"].get<double>());
  EXPECT_TRUE(data->repository.sessions()[0]->voiceTuned);
  EXPECT_TRUE(data->draft.isVoiceTuned());
}

TEST_F(DataTest, AUserNameThatIsNotATextIsSkipped) {
  {
    auto data = make();
    saveFamilies(*data, {1});
  }
  { rt::LocalStore::open("Quillaby")->set("userName", 42); }
  auto data = make();
  rt::LogCapture logs;
  data->loadFamily();
  EXPECT_TRUE(logs.contains("Skipped the saved user name: not a text"));
  EXPECT_EQ(data->account.userName(), "");
  // The wrong user name must not cost the session stored beside it. saveFamilies left now at the
  // time of its last save, so that is the one time expected.
  EXPECT_EQ(times(*data), std::vector<double>{now});
}

// Stores made hostile in one way each. Start-up lists what can be read; what cannot stays in a
// copy of the file set aside byte for byte; a later save lands beside what was read.
TEST_F(DataTest, HostileStoresLoseNoRecordAndTakeTheNextSave) {
  const double t0 = now;
  // Sessions of seeds 2, 3 and 4 (saved at t0 + 2, 3, 4) after the first was removed; the user
  // is signed in.
  auto base = [&] {
    // The loop below moves the clock forward in each case, so it is set back here; otherwise the
    // times listed in the cases would not match.
    now = t0;
    auto data = make();
    saveFamilies(*data, {1, 2, 3, 4});
    data->repository.removeSession(0);
    data->account.saveUser("mum@example.org", "pw");
  };
  // Changes the stored record at a position through the store, leaving it well formed.
  auto changeRecord = [&](std::size_t position, std::function<void(json&)> change) {
    // Captures by value, because the returned function runs long after changeRecord's own
    // parameters are gone.
    return [=] {
      auto store = rt::LocalStore::open("Quillaby");
      json record = (*store->get("sessions"))[position];
      // The record is read, changed and put back at its own position, so the other records and the
      // list's order stay as they were.
      change(record);
      ASSERT_TRUE(store->setElement("sessions", position, record));
    };
  };
  // Builds count valid records with the times 1 to count, each photo a single pixel of four bytes
  // and no voices given, which keeps a list of 1,000 small. Of that list only the newest four, 997
  // to 1000, are expected to be shown.
  auto tinyRecords = [](int count) {
    json list = json::array();
    std::array<ImageEntry, 5> pixel;
    for (auto& e : pixel) e = ImageEntry{std::make_shared<ByteBuffer>(4, 0xFF), 1, 1};
    for (int i = 1; i <= count; ++i) list.push_back(FamilySession(i, pixel, {}, {1, 2, 3, 4, 5}, 1, 1).toJson());
    return list;
  };
  // One way to harm the store: damage runs on the closed file that base left, listed holds the
  // session times the next start must show, in order, and userName the name it must read. A case
  // gives userName only when the name itself is what was damaged.
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<double> listed;
    std::string userName = "mum@example.org";
  };
  const Case cases[] = {
      {"member type 18", changeRecord(1, [](json& r) { r["types"][4] = 18; }), {t0 + 2, t0 + 4}},
      {"a photo of the wrong size", changeRecord(1, [](json& r) { r["images"][2]["width"] = 25; }), {t0 + 2, t0 + 4}},
      {"a voice of odd length", changeRecord(0, [](json& r) { r["voices"][0] = json::binary({1, 2, 3}); }), {t0 + 3, t0 + 4}},
      {"a save time past the year 9999", changeRecord(2, [](json& r) { r["time"] = 1e300; }), {t0 + 2, t0 + 3}},
      {"a video time past the year 9999", changeRecord(2, [](json& r) { r["videoTime"] = 4e15; }), {t0 + 2, t0 + 3}},
      {"one bit flipped in a hand",
       [&] {
         // Row ids follow the order of the list, so index 1 is the record of seed 3, saved at t0 +
         // 3, which is the time absent from this case's expected list.
         const auto id = itemRows(file())[1];
         auto row = column(file(), "SELECT value FROM store_items WHERE id = " + std::to_string(id));
         // In CBOR a text of four bytes starts with 0x64, so this finds the key "hand" with its
         // length byte, five bytes in all.
         const std::string hand = "\x64hand";
         auto at = std::search(row.begin(), row.end(), hand.begin(), hand.end());
         ASSERT_NE(at, row.end());
         // The byte after the key is the value, as CBOR keeps a small number in one byte. Flipping
         // the bit worth 4 turns a hand of 1 into 5, which is still well-formed CBOR but out of
         // range.
         at[5] ^= 0x04;
         runSql(file(), "UPDATE store_items SET value = " + blobLiteral(row) + " WHERE id = " + std::to_string(id));
       },
       {t0 + 2, t0 + 4}},
      {"sessions that are not a list", [] { rt::LocalStore::open("Quillaby")->set("sessions", json{{"time", 1}}); }, {}},
      {"1,000 records", [&] { rt::LocalStore::open("Quillaby")->set("sessions", tinyRecords(1000)); },
       {997, 998, 999, 1000}},
      {"a record listed twice",
       [&] {
         // The items column holds the list as a CBOR array of row ids. Ids a, b, c become a, a, b,
         // c, and the repeated record must be shown once.
         auto rows = itemRows(file());
         rows.insert(rows.begin() + 1, rows[0]);
         runSql(file(), "UPDATE store_values SET items = " + blobLiteral(json::to_cbor(json(rows))) + " WHERE key = 'sessions'");
       },
       {t0 + 2, t0 + 3, t0 + 4}},
      {"the user name nested 100,000 deep",
       [&] {
         // 0x81 opens a CBOR array of one element, so this is 100,000 arrays, one inside the
         // other, around the text "a". A reader that called itself for each level would go that
         // deep on the stack. The name is expected to come back empty and the sessions whole.
         std::vector<std::uint8_t> deep(100000, 0x81);
         deep.insert(deep.end(), {0x61, 'a'});
         runSql(file(), "UPDATE store_items SET value = " + blobLiteral(deep) + " WHERE key = 'userName'");
       },
       {t0 + 2, t0 + 3, t0 + 4}, ""},
      {"the free page count off by one",
       [&] {
         {
           auto store = rt::LocalStore::open("Quillaby");
           // Storing a value of 300,000 bytes and removing it leaves unused pages in the file, so
           // that there is a free page count to falsify.
           store->set("spare", json::binary(std::vector<std::uint8_t>(300000, 7)));
           ASSERT_TRUE(store->flush());
           store->remove("spare");
         }
         auto b = *rt::files::readFile(file());
         // Bytes 36 to 39 of an SQLite file hold the number of free pages, highest byte first, so
         // byte 39 is the lowest. Flipping its last bit moves the count by exactly one, up or
         // down.
         ASSERT_GT(b[39], 0) << "the file has free pages";
         b[39] ^= 1;
         ASSERT_TRUE(rt::files::writeFileAtomic(file(), b));
       },
       {t0 + 2, t0 + 3, t0 + 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case begins with an empty directory; a copy set aside by the case before would upset
    // the count of such files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    base();
    c.damage();
    // With no write-ahead log left over, the main file holds the whole store, and its bytes alone
    // are what the copy set aside must equal.
    ASSERT_FALSE(std::filesystem::exists(file().string() + "-wal"));
    const auto before = *rt::files::readFile(file());

    auto data = make();
    data->loadFamily();
    EXPECT_EQ(times(*data), c.listed);
    EXPECT_EQ(data->account.userName(), c.userName);
    auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u) << "what could not be read is kept aside";
    EXPECT_EQ(*rt::files::readFile(aside[0]), before);

    // The new family is saved well after those of base. saveFamilies moves now again, so the
    // expected time is read from now after the save.
    now = t0 + 100;
    saveFamilies(*data, {9});
    data.reset();
    std::vector<double> expected = c.listed;
    expected.push_back(now);
    // The repository holds at most MAX_SESSIONS records and drops the oldest for a new one, so a
    // list that was already full loses its first time here.
    if (expected.size() > SessionRepository::MAX_SESSIONS) expected.erase(expected.begin());

    rt::LogCapture logs;
    data = make();
    data->loadFamily();
    // The second start must find a sound store: the damage is dealt with once and not reported, or
    // set aside, again.
    EXPECT_FALSE(logs.contains("Skipped"));
    EXPECT_FALSE(logs.contains("damaged"));
    EXPECT_EQ(times(*data), expected);
    family::expectRecord(*data->repository.sessions().back(), 9, now);
    EXPECT_EQ(asideFiles().size(), 1u);
    EXPECT_EQ(*rt::files::readFile(aside[0]), before) << "nothing is added to the copy set aside";
  }
}

// Damage that only a write finds (here a table dropped from outside while the app runs) is
// handled as damage found at start-up: the file goes aside and the save lands in a fresh one
// with every record the app holds.
TEST_F(DataTest, DamageFoundByASaveSetsTheFileAsideAndTheSaveLands) {
  const double t0 = now;
  {
    auto data = make();
    saveFamilies(*data, {1, 2});
    data->account.saveUser("mum@example.org", "pw");
  }
  auto data = make();
  // Loading comes before the damage, so the model holds both records and the user name in memory,
  // from where they can be written to the fresh file.
  data->loadFamily();
  // The model still has the store open here, so the loss of the table first shows when the next
  // save needs it.
  runSql(file(), "DROP TABLE store_blobs");
  rt::LogCapture logs;
  saveFamilies(*data, {3});
  EXPECT_TRUE(logs.contains("is damaged"));
  EXPECT_TRUE(logs.contains("Session saved"));
  EXPECT_EQ(asideFiles().size(), 1u);
  data.reset();

  auto again = make();
  again->loadFamily();
  EXPECT_EQ(again->account.userName(), "mum@example.org");
  ASSERT_EQ(times(*again), (std::vector<double>{t0 + 1, t0 + 2, t0 + 3}));
  for (int i = 0; i < 3; ++i) family::expectRecord(*again->repository.sessions()[i], i + 1, t0 + i + 1);
}

TEST_F(DataTest, ThePasswordGoesToTheSecretServiceOnly) {
  const std::string password = "Tr0ub4dor-and-3";
  {
    DataModel data;
    data.loadFamily();
    // The capture starts after loading, so the two lines expected are all that saving a user may
    // log.
    rt::LogCapture logs;
    data.account.saveUser("dad@example.org", password);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Saving user...", "User saved"}));
    EXPECT_EQ(data.account.userPassword(), password);
  }
  // Finding the name shows that a plain text in the store is visible to this search, which is what
  // gives the failed search for the password its meaning.
  EXPECT_NE(fileText(dir).find("dad@example.org"), std::string::npos) << "the name is in the store";
  EXPECT_EQ(fileText(dir).find(password), std::string::npos) << "the password is not";

  rt::LogCapture logs;
  DataModel data;
  data.loadFamily();
  EXPECT_EQ(data.account.userName(), "dad@example.org");
  EXPECT_EQ(data.account.userPassword(), password) << "read back from the Secret Service";
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;

  // A name without a stored password reads as an empty password.
  rt::CredentialStore::open("Quillaby")->remove("userPassword");
  // Only the password was removed, so a new model must still read the name from the store and must
  // not treat the missing secret as a failure.
  DataModel fresh;
  fresh.loadFamily();
  EXPECT_EQ(fresh.account.userName(), "dad@example.org");
  EXPECT_EQ(fresh.account.userPassword(), "");
}

// A child saves families and removes sessions in a loop, and is killed at random moments. Before
// each step it tells the list of record times before and after; the store must then open with one
// of the two, every record whole.
TEST_F(DataTest, KilledDuringSavesAndRemovalsTheStoreOpensWithTheListBeforeOrAfter) {
  // Writes times as whole numbers, each followed by a comma, so two lists can be compared as text.
  // An empty list gives an empty text.
  auto listText = [](std::vector<double> t) {
    std::ostringstream out;
    for (double x : t) out << static_cast<long long>(x) << ',';
    return out.str();
  };
  // The seed is the last three digits of the time, so the parent can work out a record's whole
  // expected content from its time: a time ending in 123 means seed 123.
  auto seedOf = [](double time) { return static_cast<int>(static_cast<long long>(time) % 1000); };
  constexpr int kSide = 64;
  constexpr std::size_t kSamples = 8000;
  std::mt19937 rng(2024);
  // The directory is not cleared between rounds, so each child carries on from the store that the
  // last kill left behind.
  for (int round = 0; round < 30; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(pipeFds[0]);
      auto data = make();
      data->loadFamily();
      // Carries on from the newest stored time, so new records keep rising in time and no two in
      // the list share one.
      now = data->repository.sessions().empty() ? now : data->repository.sessions().back()->time;
      for (std::uint64_t step = 0;; ++step) {
        std::vector<double> before = times(*data), after = before;
        // Steps 2, 5, 8 and so on remove the oldest record and the others save one. Two saves to
        // each removal let the list fill up, so saves that push out the oldest record are covered
        // too.
        bool remove = step % 3 == 2 && !before.empty();
        if (remove) {
          after.erase(after.begin());
        } else {
          now += 1;
          after.push_back(now);
          if (after.size() > SessionRepository::MAX_SESSIONS) after.erase(after.begin());
        }
        std::string line = listText(before) + ";" + listText(after) + "\n";
        // The line must be in the pipe before the step begins, because what was written stays
        // readable after the kill. A short write ends the child, so no step runs unannounced.
        if (::write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
        if (remove) {
          data->repository.removeSession(0);
        } else {
          data->draft.resetFamily();
          family::fill(*data, seedOf(now), kSide, kSide, kSamples);
          data->draft.saveFamily();
        }
      }
    }
    ::close(pipeFds[1]);
    // The kill lands at a random moment after the child's first step began.
    std::string said;
    char buf[4096];
    ssize_t n;
    // Waits for one full line, so the kill cannot come before the first step was announced. The
    // loop also ends if the child dies early, as the parent has closed its own writing end.
    while (said.find('\n') == std::string::npos && (n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
      said.append(buf, static_cast<std::size_t>(n));
    }
    // Waits between 0 and 40 milliseconds. The generator's fixed seed repeats the delays from run
    // to run, though not the exact point the child has reached.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // Only the last complete line counts, since it names the step that was under way. If it is the
    // only line, the search for an earlier line break finds none and the text starts at 0.
    std::size_t end = said.rfind('\n');
    ASSERT_NE(end, std::string::npos);
    std::size_t start = said.rfind('\n', end - 1);
    std::string last = said.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    // The line "101,102,;101,102,103," splits into "101,102," before the step and "101,102,103,"
    // after it.
    std::string before = last.substr(0, last.find(';')), after = last.substr(last.find(';') + 1);

    rt::LogCapture logs;
    auto data = make();
    data->loadFamily();
    EXPECT_FALSE(logs.contains("Skipped")) << "round " << round;
    EXPECT_FALSE(logs.contains("damaged")) << "round " << round;
    std::string found = listText(times(*data));
    // The kill may fall on either side of the moment the step takes effect, so both lists are
    // right. Any earlier list is wrong: the steps before had returned, and their results must have
    // lasted.
    EXPECT_TRUE(found == before || found == after) << "round " << round << ": " << found << " is neither " << before
                                                   << " nor " << after;
    for (const auto& s : data->repository.sessions()) {
      // A right list of times is not enough; the photos and voices must also be those the seed
      // gives, so a half-written record is caught.
      family::expectRecord(*s, seedOf(s->time), s->time, kSide, kSide, kSamples);
    }
  }
}
