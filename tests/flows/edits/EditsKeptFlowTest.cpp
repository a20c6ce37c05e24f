// Every finished edit is in the store as soon as it is made: the app killed after each editing step
// finds, after a restart, the family as the parent left it, a saved one as much as a new one that
// was never saved. Each app runs in a child process of its own (a killed one as much as the ones
// that set up and look), so that no thread of one is half copied into the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/SessionRepository.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/store/LocalStore.hpp"
#include "tests/unit/runtime/store/local/ReadOnlyFolder.hpp"

namespace {
namespace fs = std::filesystem;

rt::ImagePtr photo(std::uint32_t argb) { return std::make_shared<rt::Image>(120, 144, false, argb); }
std::uint32_t colourOf(int fingerNum) { return 0xFF000000u | (0x203040u * static_cast<unsigned>(fingerNum)); }
FamilyDraft& draft() { return Application::instance().draft(); }
SessionRepository& repository() { return Application::instance().repository(); }

// Runs the app on the data folder in a child; `body` returns what went wrong ("" for nothing).
// kill: the child ends itself with SIGKILL once the body is done, as a crash would. readOnly: the
// folder cannot be written while the app runs.
std::string inApp(const fs::path& data, bool kill, const std::function<std::string(hosts::HeadlessHost&)>& body,
                  bool readOnly = false) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string wrong;
    {
      std::optional<ReadOnlyFolder> locked;
      if (readOnly) locked.emplace(data);
      hosts::HeadlessOptions options;
      options.dataDir = data;
      hosts::HeadlessHost host(options);
      host.advance(1500);
      try {
        wrong = body(host);
      } catch (const std::exception& e) {
        wrong = e.what();
      }
      if (kill) {
        [[maybe_unused]] auto n = ::write(pipeFds[1], wrong.data(), wrong.size());
        ::kill(::getpid(), SIGKILL);
      }
    }
    [[maybe_unused]] auto n = ::write(pipeFds[1], wrong.data(), wrong.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (kill ? !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) : !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    return "the app ended otherwise (" + std::to_string(status) + "): " + said;
  }
  return said;
}

// A data folder of the test's own, in its temporary folder, removed with it.
struct DataFolder {
  DataFolder() {
    std::string tmpl = (fs::temp_directory_path() / "quillaby-edits-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~DataFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

struct Step {
  const char* name;
  std::function<void()> make;
  std::function<std::string(const Family&)> check;  // "" when the edit is there
};

// The steps' edits, made one after the other in an app killed after the last; then, in a fresh
// app, each step's check of the family, and `more` for what else is to be found.
void killAfterEachStep(const fs::path& data, const std::vector<Step>& steps,
                       const std::function<void()>& beforeSteps,
                       const std::function<std::string(hosts::HeadlessHost&, std::size_t)>& more) {
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(std::string("killed after ") + steps[k].name);
    EXPECT_EQ(inApp(data, true, [&](hosts::HeadlessHost&) {
                beforeSteps();
                for (std::size_t i = 0; i <= k; ++i) steps[i].make();
                return std::string();
              }),
              "");
    EXPECT_EQ(inApp(data, false, [&](hosts::HeadlessHost& host) {
                std::string wrong;
                for (std::size_t i = 0; i <= k; ++i) wrong += steps[i].check(draft().family());
                return wrong + more(host, k);
              }),
              "");
  }
}

std::string timeOfFirstRecord() {
  char time[64];
  std::snprintf(time, sizeof time, "%.17g", repository().sessions()[0]->time);
  return time;
}

void framed(int fingerNum, std::uint32_t argb) {
  draft().setFingerNum(fingerNum);
  draft().setFingerImage(photo(argb));
}

std::string photoCheck(const Family& f, int fingerNum, std::uint32_t argb) {
  const auto& p = f.finger(fingerNum).photo;
  return p && p->getPixel32(10, 10) == argb ? "" : " finger " + std::to_string(fingerNum) + " lost its photo";
}

const auto take = std::make_shared<const ByteBuffer>(ByteBuffer{0x3E, 0x80, 0, 0, 0xBE, 0x80, 0, 0});

// The way a parent comes to a new family: the main menu's create button, then the hand.
void createNew(hosts::HeadlessHost& host) {
  Application::instance().screen().showScreen(ScreenName::MENU_SCREEN);
  host.advance(50);
  host.tap("*/btnCreate");
  host.advance(50);
  host.tap("*/btnPhotos");
  host.advance(50);
}

// What the hand screen shows of finger n: "-" for its bare drawing, else its member's icon frame.
std::string onHand(hosts::HeadlessHost& host, int fingerNum) {
  const std::string n = std::to_string(fingerNum);
  auto icon = std::dynamic_pointer_cast<rt::Clip>(host.find("*/mcFingerIcon" + n));
  if (!hosts::HeadlessHost::isShown(*icon)) return "-";
  return std::to_string(icon->currentFrame());
}

std::string handShows(hosts::HeadlessHost& host, const std::vector<std::string>& icons) {
  if (host.currentScreen() != "SetFingersScreen") return " not on the hand but on " + host.currentScreen();
  std::string shows;
  for (int n = 1; n <= Family::FINGERS; ++n) shows += (n > 1 ? " " : "") + onHand(host, n);
  std::string want;
  for (std::size_t i = 0; i < icons.size(); ++i) want += (i ? " " : "") + icons[i];
  return shows == want ? "" : " the hand shows " + shows + " for " + want;
}

// A saved family, and beside it an unsaved one as the value given.
std::string savedBeside(const nlohmann::json& unsaved) {
  draft().resetFamily();
  for (int n = 1; n <= Family::FINGERS; ++n) framed(n, colourOf(n));
  if (!draft().saveFamily()) return "the family was not saved";
  repository().store().set("unsavedFamily", unsaved);
  return repository().store().flush() ? "" : "not written";
}

// One store file set aside in the folder, the unsaved family in it as given.
void expectSetAsideHolding(const fs::path& folder, const nlohmann::json& unsaved) {
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("Quillaby.sqlite.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
      aside.push_back(e.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  auto asideStore = rt::LocalStore::openFile(aside[0]);
  const nlohmann::json* kept = asideStore->get("unsavedFamily");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, unsaved);
}

}  // namespace

TEST(EditsKeptFlow, AnAppKilledAfterEachEditingStepFindsEveryFinishedEditAfterARestart) {
  DataFolder data;
  ASSERT_FALSE(data.path.empty());
  // A saved family to edit; its time is what the session rules run from.
  const std::string savedTime = inApp(data.path, false, [&](hosts::HeadlessHost&) {
    draft().resetFamily();
    for (int n = 1; n <= Family::FINGERS; ++n) framed(n, colourOf(n));
    if (!draft().saveFamily()) return std::string("the family was not saved");
    return timeOfFirstRecord();
  });
  ASSERT_FALSE(savedTime.empty());
  ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(savedTime[0]))) << savedTime;
  const std::vector<Step> steps = {
      {"a framing done", [] { framed(2, 0xFF112233); }, [](const Family& f) { return photoCheck(f, 2, 0xFF112233); }},
      {"a member chosen", [] { draft().setFingerNum(3), draft().setFamilyMember(9); },
       [](const Family& f) { return f.finger(3).member == 9 ? "" : " finger 3 lost its member"; }},
      {"a take kept", [] { draft().setFingerNum(4), draft().setFamilyMemberVoice(take); },
       [](const Family& f) { return f.finger(4).voice && *f.finger(4).voice == *take ? "" : " finger 4 lost its take"; }},
  };
  killAfterEachStep(data.path, steps, [] {}, [&](hosts::HeadlessHost&, std::size_t) {
    if (repository().sessions().size() != 1) return std::string(" a family more or less on file");
    return std::string(timeOfFirstRecord() == savedTime ? "" : " the family's time changed");
  });
}

TEST(EditsKeptFlow, ANewFamilyKilledAfterEachEditingStepComesBackOnTheHandUntilItIsSaved) {
  DataFolder data;
  ASSERT_FALSE(data.path.empty());
  const std::vector<Step> steps = {
      {"a hand chosen", [] { draft().setHand(2); },
       [](const Family& f) { return f.hand == 2 ? "" : " the hand was lost"; }},
      {"finger 1 framed", [] { framed(1, 0xFF112233); }, [](const Family& f) { return photoCheck(f, 1, 0xFF112233); }},
      {"its member chosen", [] { draft().setFingerNum(1), draft().setFamilyMember(9); },
       [](const Family& f) { return f.finger(1).member == 9 ? "" : " finger 1 lost its member"; }},
      {"its take kept", [] { draft().setFingerNum(1), draft().setFamilyMemberVoice(take); },
       [](const Family& f) { return f.finger(1).voice && *f.finger(1).voice == *take ? "" : " finger 1 lost its take"; }},
      {"finger 4 framed", [] { framed(4, 0xFF445566); }, [](const Family& f) { return photoCheck(f, 4, 0xFF445566); }},
  };
  // What the hand shows after each step: the member of each framed finger.
  const std::vector<std::string> hands[] = {{"-", "-", "-", "-", "-"}, {"1", "-", "-", "-", "-"},
                                            {"9", "-", "-", "-", "-"}, {"9", "-", "-", "-", "-"},
                                            {"9", "-", "-", "4", "-"}};
  // Each app goes on with the family as the last one left it, the way a parent would.
  killAfterEachStep(
      data.path, steps, [] {
        if (!draft().resumeUnsaved()) draft().resetFamily();
      },
      [&](hosts::HeadlessHost& host, std::size_t k) {
        if (!repository().sessions().empty()) return std::string(" a record was made of an unsaved family");
        createNew(host);
        auto hand = std::dynamic_pointer_cast<rt::Clip>(host.find("*/mcHand"));
        std::string wrong = hand->currentFrame() == 2 ? "" : " create new lost the hand";
        if (k + 1 == steps.size()) host.screenshot(fs::path(QUILLABY_BINARY_DIR) / "screenshots/edits/unsaved-family-back.png");
        return wrong + handShows(host, hands[k]);
      });

  // Saved at last: a record with every edit, and nothing left to come back as new.
  EXPECT_EQ(inApp(data.path, true, [](hosts::HeadlessHost&) {
              if (!draft().resumeUnsaved()) return std::string("no unsaved family to finish");
              for (int n : {2, 3, 5}) framed(n, colourOf(n));
              return std::string(draft().saveFamily() ? "" : "the family was not saved");
            }),
            "");
  EXPECT_EQ(inApp(data.path, false, [](hosts::HeadlessHost& host) {
              if (repository().sessions().size() != 1) return std::string("not one record");
              draft().openSession(1);
              const Family& saved = draft().family();
              std::string wrong = photoCheck(saved, 1, 0xFF112233) + photoCheck(saved, 4, 0xFF445566);
              if (saved.finger(1).member != 9 || !saved.finger(1).voice || saved.hand != 2) wrong += " the record lost edits";
              createNew(host);
              return wrong + handShows(host, {"-", "-", "-", "-", "-"});
            }),
            "");
}

TEST(EditsKeptFlow, CreateNewGoesOnWithTheUnsavedFamilyOnceThenStartsAfresh) {
  DataFolder data;
  ASSERT_FALSE(data.path.empty());
  // A saved family, and a new one begun after it and left unsaved.
  ASSERT_EQ(inApp(data.path, false, [](hosts::HeadlessHost&) {
              draft().resetFamily();
              for (int n = 1; n <= Family::FINGERS; ++n) framed(n, colourOf(n));
              if (!draft().saveFamily()) return std::string("the family was not saved");
              draft().resetFamily();
              framed(3, 0xFF778899);
              draft().setFamilyMember(12);
              return std::string();
            }),
            "");
  // Opening the saved family first leaves the new one waiting; create new then goes on with it,
  // and a second create new starts a blank family, which is what the next start finds.
  EXPECT_EQ(inApp(data.path, false, [](hosts::HeadlessHost& host) {
              draft().openSession(1);
              if (!draft().family().isFingersSet()) return std::string("the saved family did not open");
              createNew(host);
              std::string wrong = handShows(host, {"-", "-", "12", "-", "-"});
              createNew(host);
              wrong += handShows(host, {"-", "-", "-", "-", "-"});
              if (repository().sessions().size() != 1) wrong += " the saved family went";
              return wrong;
            }),
            "");
  EXPECT_EQ(inApp(data.path, false, [](hosts::HeadlessHost& host) {
              createNew(host);
              return handShows(host, {"-", "-", "-", "-", "-"});
            }),
            "");
}

TEST(EditsKeptFlow, AnUnsavedFamilyThatCannotBeReadIsSetAsideWithItsFileAndTheSavedOnesStay) {
  using nlohmann::json;
  auto entry = [](int width, int height, std::size_t bytes) {
    return json{{"byteArray", json::binary(std::vector<std::uint8_t>(bytes, 0x7F))}, {"width", width}, {"height", height}};
  };
  auto unsaved = [&](json images) {
    return json{{"time", 1.0},
                {"images", std::move(images)},
                {"voices", json::array({nullptr, nullptr, nullptr, nullptr, nullptr})},
                {"types", {1, 2, 3, 4, 5}},
                {"hand", 1},
                {"background", 0}};
  };
  const struct {
    const char* name;
    json value;
  } cases[] = {
      {"not a record", json::array({1, 2})},
      {"six photos", unsaved(json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}))},
      {"a photo wider than any image",
       unsaved(json::array({entry(1 << 20, 1, 4), nullptr, nullptr, nullptr, nullptr}))},
      {"a photo short of its pixels", unsaved(json::array({entry(40, 40, 400), nullptr, nullptr, nullptr, nullptr}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder data;
    ASSERT_FALSE(data.path.empty());
    ASSERT_EQ(inApp(data.path, false, [&](hosts::HeadlessHost&) { return savedBeside(c.value); }), "");
    EXPECT_EQ(inApp(data.path, false, [](hosts::HeadlessHost& host) {
                std::string wrong = repository().sessions().size() == 1 ? "" : " the saved family went";
                bool told = false;
                for (const auto& line : host.logLines()) told |= line.starts_with("Skipped the unsaved family (");
                if (!told) wrong += " nothing logged";
                createNew(host);
                return wrong + handShows(host, {"-", "-", "-", "-", "-"});
              }),
              "");
    // The file that held it is kept aside, the unread family in it as it was; the store goes on
    // without it.
    expectSetAsideHolding(data.path, c.value);
    EXPECT_EQ(inApp(data.path, false, [](hosts::HeadlessHost& host) {
                std::string wrong = repository().store().has("unsavedFamily") ? " still in the store" : "";
                for (const auto& line : host.logLines()) {
                  if (line.starts_with("Skipped")) wrong += " " + line;
                }
                return wrong + (repository().sessions().size() == 1 ? "" : " the saved family went");
              }),
              "");
  }
}

// Where the file cannot go aside (a folder that cannot be written), an unsaved family that cannot
// be read stays on file as it is, whatever the parent does meanwhile, and goes aside at the first
// start that can move it.
TEST(EditsKeptFlow, AnUnreadableUnsavedFamilyStaysOnFileUntilItsFileCanGoAside) {
  DataFolder data;
  ASSERT_FALSE(data.path.empty());
  const nlohmann::json unread = nlohmann::json::array({"not", "a", "family"});
  ASSERT_EQ(inApp(data.path, false, [&](hosts::HeadlessHost&) { return savedBeside(unread); }), "");
  EXPECT_EQ(inApp(
                data.path, false,
                [](hosts::HeadlessHost& host) {
                  std::string wrong = repository().sessions().size() == 1 ? "" : " the saved family is not shown";
                  createNew(host);
                  wrong += handShows(host, {"-", "-", "-", "-", "-"});
                  framed(1, 0xFF112233);
                  draft().setFamilyMember(7);
                  bool held = false;
                  for (const auto& line : host.logLines()) {
                    held |= line == "Edit not kept: the stored unsaved family could not be set aside";
                  }
                  return wrong + (held ? "" : " the edits were not held off the unread family");
                },
                true),
            "");
  EXPECT_EQ(inApp(data.path, false, [](hosts::HeadlessHost&) {
              return std::string(repository().sessions().size() == 1 ? "" : "the saved family went");
            }),
            "");
  expectSetAsideHolding(data.path, unread);
}
