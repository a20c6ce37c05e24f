#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

std::string fileText(const std::filesystem::path& dir) {
  std::string all;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (auto b = rt::files::readFile(e.path())) all.append(b->begin(), b->end());
  }
  return all;
}

}  // namespace

TEST_F(DataTest, ARoundTripThroughTheFileInANewProcessGivesIdenticalRecords) {
  const double t0 = now;
  int status = inChild([this, t0] {
    auto data = make();
    data->loadFamily();
    saveFamilies(*data, {1, 2, 3});
    data->openSession(2);
    data->getCurSession()->videoTime = t0 + 500;
    data->saveUser("mum@example.org", "pw");
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto data = make();
  rt::LogCapture logs;
  data->loadFamily();
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Loading previous sessions...", "Loaded"}));
  EXPECT_EQ(data->userName(), "mum@example.org");
  ASSERT_EQ(data->sessions().size(), 3u);
  for (int i = 0; i < 3; ++i) family::expectRecord(*data->sessions()[i], i + 1, t0 + i + 1);
  EXPECT_EQ(data->sessions()[1]->videoTime, t0 + 500);
  EXPECT_FALSE(data->sessions()[0]->isVideoTimeSet());
  EXPECT_TRUE(std::isnan(data->sessions()[2]->videoTime));

  // The model holds the last record, its photos opaque, and the first record is current.
  EXPECT_EQ(data->curSessionIndex(), 0);
  EXPECT_EQ(data->getCurSession(), data->sessions()[0]);
  EXPECT_EQ(data->curFingerNum(), 1);
  EXPECT_EQ(data->curFingerImage(), nullptr);
  EXPECT_EQ(data->curHandNum(), family::hand(3));
  EXPECT_EQ(data->curBackgroundNum(), family::background(3));
  for (int n = 1; n <= 5; ++n) {
    auto image = data->getFingerImage(n - 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getPixels(), family::photo(3, n)->getPixels());
    EXPECT_EQ(data->getFamilyMember(n), family::type(3, n));
    ByteBufferPtr v = family::voice(3, n);
    ASSERT_EQ(data->getFamilyMemberVoice(n) == nullptr, v == nullptr);
    if (v) {
      EXPECT_EQ(*data->getFamilyMemberVoice(n), *v);
    }
  }

  // Loading again keeps the records, and so does the file after it.
  data->loadFamily();
  data.reset();
  auto again = make();
  again->loadFamily();
  ASSERT_EQ(again->sessions().size(), 3u);
  for (int i = 0; i < 3; ++i) family::expectRecord(*again->sessions()[i], i + 1, t0 + i + 1);
}

TEST_F(DataTest, AnEmptyStoreLeavesTheModelAtItsStart) {
  auto data = make();
  rt::LogCapture logs;
  data->loadFamily();
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"Loading previous sessions..."});
  EXPECT_TRUE(data->sessions().empty());
  EXPECT_TRUE(data->userName().empty());
  EXPECT_TRUE(data->userPassword().empty());
  EXPECT_EQ(data->getFamilyMember(2), 2);
  EXPECT_EQ(data->curHandNum(), 0);
}

// A record that does not read whole is skipped with a log line; the records around it are kept.
TEST_F(DataTest, RecordsThatDoNotReadWholeAreSkipped) {
  json good;
  {
    auto data = make();
    saveFamilies(*data, {1});
    good = data->sessions()[0]->toJson();
  }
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
         r["images"][1]["width"] = 1u << 31;
         r["images"][1]["height"] = 1u << 31;
       })},
      {"wrapping sides", with([](json& r) {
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
      {"not a record", json::array({1, 2})},
      {"nothing", json(nullptr)},
  };
  for (const auto& [what, record] : bad) {
    SCOPED_TRACE(what);
    {
      auto store = rt::LocalStore::open("Quillaby");
      json second = good;
      second["time"] = 2.0;
      store->set("sessions", json::array({good, record, second}));
      ASSERT_TRUE(store->flush());
    }
    auto data = make();
    rt::LogCapture logs;
    data->loadFamily();
    ASSERT_EQ(data->sessions().size(), 2u);
    EXPECT_EQ(data->sessions()[0]->time, good["time"].get<double>());
    EXPECT_EQ(data->sessions()[1]->time, 2.0);
    EXPECT_TRUE(logs.contains("Skipped saved session 2 ("));
    EXPECT_TRUE(logs.contains("Loaded"));
  }
}

TEST_F(DataTest, StoreValuesOfTheWrongKindOrTooManyRecords) {
  json good;
  {
    auto data = make();
    saveFamilies(*data, {1});
    good = data->sessions()[0]->toJson();
  }
  auto records = [&](int count) {
    json list = json::array();
    for (int i = 1; i <= count; ++i) {
      json r = good;
      r["time"] = static_cast<double>(i);
      list.push_back(r);
    }
    return list;
  };
  struct Case {
    const char* what;
    json userName, sessions;
    std::vector<double> times;
    const char* line;
  };
  const Case cases[] = {
      {"six records keep the last four", "dad", records(6), {3, 4, 5, 6}, "Skipped the 2 oldest saved sessions"},
      {"sessions not a list", "dad", json{{"time", 1}}, {}, "Skipped the saved sessions: not a list"},
      {"user name not a text", 42, records(1), {1}, "Skipped the saved user name: not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto store = rt::LocalStore::open("Quillaby");
      store->set("userName", c.userName);
      store->set("sessions", c.sessions);
      ASSERT_TRUE(store->flush());
    }
    auto data = make();
    rt::LogCapture logs;
    data->loadFamily();
    EXPECT_EQ(times(*data), c.times);
    EXPECT_TRUE(logs.contains(c.line));
    EXPECT_EQ(data->userName(), c.userName.is_string() ? c.userName.get<std::string>() : "");
  }
}

TEST_F(DataTest, ThePasswordGoesToTheSecretServiceOnly) {
  const std::string password = "Tr0ub4dor-and-3";
  {
    DataManager data;
    data.loadFamily();
    rt::LogCapture logs;
    data.saveUser("dad@example.org", password);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"Saving user...", "User saved"}));
    EXPECT_EQ(data.userPassword(), password);
  }
  EXPECT_NE(fileText(dir).find("dad@example.org"), std::string::npos) << "the name is in the store";
  EXPECT_EQ(fileText(dir).find(password), std::string::npos) << "the password is not";

  rt::LogCapture logs;
  DataManager data;
  data.loadFamily();
  EXPECT_EQ(data.userName(), "dad@example.org");
  EXPECT_EQ(data.userPassword(), password) << "read back from the Secret Service";
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;

  // A name without a stored password reads as an empty password.
  rt::CredentialStore::open("Quillaby")->remove("userPassword");
  DataManager fresh;
  fresh.loadFamily();
  EXPECT_EQ(fresh.userName(), "dad@example.org");
  EXPECT_EQ(fresh.userPassword(), "");
}

// A child saves families and removes sessions in a loop, and is killed at random moments. Before
// each step it tells the list of record times before and after; the store must then open with one
// of the two, every record whole.
TEST_F(DataTest, KilledDuringSavesAndRemovalsTheStoreOpensWithTheListBeforeOrAfter) {
  auto listText = [](std::vector<double> t) {
    std::ostringstream out;
    for (double x : t) out << static_cast<long long>(x) << ',';
    return out.str();
  };
  auto seedOf = [](double time) { return static_cast<int>(static_cast<long long>(time) % 1000); };
  constexpr int kSide = 64;
  constexpr std::size_t kSamples = 8000;
  std::mt19937 rng(2024);
  for (int round = 0; round < 30; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(pipeFds[0]);
      auto data = std::make_unique<DataManager>(rt::LocalStore::open("Quillaby"), rt::CredentialStore::memoryOnly(),
                                                [this] { return now; });
      data->loadFamily();
      now = data->sessions().empty() ? now : data->sessions().back()->time;
      for (std::uint64_t step = 0;; ++step) {
        std::vector<double> before = times(*data), after = before;
        bool remove = step % 3 == 2 && !before.empty();
        if (remove) {
          after.erase(after.begin());
        } else {
          now += 1;
          after.push_back(now);
          if (after.size() > DataManager::MAX_SESSIONS) after.erase(after.begin());
        }
        std::string line = listText(before) + ";" + listText(after) + "\n";
        if (::write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
        if (remove) {
          data->removeSession(0);
        } else {
          data->resetFamily();
          family::fill(*data, seedOf(now), kSide, kSide, kSamples);
          data->saveFamily();
        }
      }
    }
    ::close(pipeFds[1]);
    // The kill lands at a random moment after the child's first step began.
    std::string said;
    char buf[4096];
    ssize_t n;
    while (said.find('\n') == std::string::npos && (n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
      said.append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    std::size_t end = said.rfind('\n');
    ASSERT_NE(end, std::string::npos);
    std::size_t start = said.rfind('\n', end - 1);
    std::string last = said.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    std::string before = last.substr(0, last.find(';')), after = last.substr(last.find(';') + 1);

    rt::LogCapture logs;
    auto data = make();
    data->loadFamily();
    EXPECT_FALSE(logs.contains("Skipped")) << "round " << round;
    EXPECT_FALSE(logs.contains("damaged")) << "round " << round;
    std::string found = listText(times(*data));
    EXPECT_TRUE(found == before || found == after) << "round " << round << ": " << found << " is neither " << before
                                                   << " nor " << after;
    for (const auto& s : data->sessions()) {
      family::expectRecord(*s, seedOf(s->time), s->time, kSide, kSide, kSamples);
    }
  }
}
