// The main menu and the saved families under the headless host. The list's clock is the
// host's virtual one, so countdowns move only as the test advances it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <filesystem>
#include <memory>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/FamilyDraft.hpp"
#include "app/manager/ScreenManager.hpp"
#include "app/manager/SessionRepository.hpp"
#include "app/popup/SessionsPopup.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/unit/app/menu/LocalTime.hpp"
#include "app/base/TimeUtil.hpp"
#include "app/song/VideoConvertionHelper.hpp"

namespace {

using menu_test::local;
using Popups = std::vector<std::string>;
using Records = std::vector<std::shared_ptr<FamilySession>>;
constexpr double DAY = SessionsPopup::DAY;
// NaN marks a family without a video. It compares unequal even to itself, so a test for it needs
// isnan and not ==.
constexpr double UNSET = std::numeric_limits<double>::quiet_NaN();

std::filesystem::path shot(const std::string& name) {
  return std::filesystem::path(QUILLABY_BINARY_DIR) / "screenshots/menu" / (name + ".png");
}

// Starts the app on the main menu with a clock the tests control. The helpers fill the repository
// with families and read the list's tiles back as plain strings, so a test can compare the whole
// list at once.
class MenuFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<hosts::HeadlessHost>();
    host->advance(1500);
    // The time is 9:00 on 8 March 2017 plus the loop's milliseconds, so host->advance(1000) makes
    // every family one second older. The lambda keeps a reference to the host's loop and must not
    // be called once the host has gone.
    _previousClock = TimeUtil::setClock([start = local(2017, 3, 8, 9, 0), &loop = host->loop()] { return start + loop.now(); });
    app().screen().showScreen(ScreenName::MENU_SCREEN);
    ASSERT_EQ(host->currentScreen(), "MenuScreen");
  }
  void TearDown() override {
    host.reset();
    // The clock is shared by the whole process. Left in place, it would read the loop of a
    // destroyed host in the next test.
    TimeUtil::setClock(_previousClock);
  }

  static Application& app() { return Application::instance(); }
  static FamilyDraft& data() { return app().draft(); }
  static SessionRepository& repository() { return app().repository(); }

  // Saved families, one a video time (UNSET for none); the nth has hand n % 3 + 1.
  Records save(std::initializer_list<double> videoTimes) {
    // Counts the families from 0, so four of them get hands 1, 2, 3 and 1.
    int n = 0;
    for (double videoTime : videoTimes) {
      data().resetFamily();
      for (int finger = 1; finger <= 5; ++finger) {
        data().setFingerNum(finger);
        data().setFingerImage(std::make_shared<rt::Image>(2, 2, false, 0xFF336699));
      }
      data().setHand(n % 3 + 1);
      EXPECT_TRUE(data().saveFamily());
      // Saving has made the new family the current session, so its video time can be set on the
      // record directly.
      repository().getCurSession()->videoTime = videoTime;
      ++n;
    }
    // The pointers lead to the repository's own records: a test that changes one changes what the
    // list will show. Families saved by earlier calls are included.
    return repository().sessions();
  }

  // Tiles are numbered from 1, while records are indexed from 0. A node of another type throws
  // here with its name, instead of giving a null pointer to the caller.
  std::shared_ptr<rt::TextField> field(int tile, const char* name) const {
    auto f = std::dynamic_pointer_cast<rt::TextField>(host->find("*/btnSession" + std::to_string(tile) + "/" + name));
    if (!f) throw std::logic_error(std::string(name) + " is no text field");
    return f;
  }
  bool shown(const std::string& path) const { return hosts::HeadlessHost::isShown(*host->find("*/" + path)); }
  bool tileShown(int tile) const { return shown("btnSession" + std::to_string(tile)); }
  // The countdown of a tile, or "-" when its caption and countdown are hidden.
  std::string countdown(int tile) const {
    bool caption = shown("btnSession" + std::to_string(tile) + "/txtExpires");
    bool time = shown("btnSession" + std::to_string(tile) + "/txtExpiresTime");
    EXPECT_EQ(caption, time) << "tile " << tile << ": the caption goes with its countdown";
    return time ? field(tile, "txtExpiresTime")->text() : "-";
  }
  std::vector<std::string> countdowns() const {
    // There is one entry for each of the four tiles: "hidden" without a family, "-" for a family
    // without a countdown, otherwise the time left.
    std::vector<std::string> out;
    for (int tile = 1; tile <= 4; ++tile) out.push_back(tileShown(tile) ? countdown(tile) : "hidden");
    return out;
  }
  double now() const { return TimeUtil::now(); }

  std::unique_ptr<hosts::HeadlessHost> host;

 private:
  TimeUtil::Clock _previousClock;
};

TEST_F(MenuFlow, PlayListsTheSavedFamiliesWithTheirDateAndTimeOrSaysThereAreNone) {
  host->screenshot(shot("menu"));
  host->tap("*/btnPlay");
  EXPECT_EQ(host->popups(), Popups{"NoVideosPopup"});
  host->tap("*/btnOK");
  EXPECT_TRUE(host->popups().empty());

  Records records = save({UNSET, UNSET, UNSET});
  // These times cover the turns of the twelve-hour clock: 0:05 is 12:05am, 12:30 stays 12:30pm and
  // 13:07 becomes 1:07pm. Minutes keep their leading zero; hours, days and months have none.
  const struct {
    double time;
    const char* date;
    const char* clock;
  } saved[] = {{local(2017, 3, 7, 0, 5), "3/7/2017", "12:05am"},
               {local(2017, 3, 7, 12, 30), "3/7/2017", "12:30pm"},
               {local(2017, 12, 24, 13, 7), "12/24/2017", "1:07pm"}};
  for (int i = 0; i < 3; ++i) records[i]->time = saved[i].time;
  host->tap("*/btnPlay");
  ASSERT_EQ(host->popups(), Popups{"SessionsPopup"});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(field(i + 1, "txtDate")->text(), saved[i].date);
    EXPECT_EQ(field(i + 1, "txtTime")->text(), saved[i].clock);
  }
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"-", "-", "-", "hidden"}));
  host->screenshot(shot("sessions-three"));
  host->tap("*/btnOK");
  EXPECT_TRUE(host->popups().empty());
  EXPECT_EQ(host->currentScreen(), "MenuScreen");
  // The records are compared as pointers, so this asks for the same objects in the same order, not
  // merely equal contents.
  EXPECT_EQ(repository().sessions(), records);
}

TEST_F(MenuFlow, CountdownsRunTheDayDownAndTheRecordGoesOnceLessThanNothingIsLeft) {
  // Exactly a day old; no video; two seconds old; three seconds ahead (the clock was set back).
  Records r = save({now() - DAY, UNSET, now() - 2000, now() + 3000});
  host->tap("*/btnPlay");
  ASSERT_EQ(host->popups(), Popups{"SessionsPopup"});
  // What is left is a day minus the distance between now and the video time. Two seconds behind
  // gives 23:59:58, three seconds ahead 23:59:57, and exactly a day gives zero, which is not yet a
  // reason to go.
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"00:00:00", "-", "23:59:58", "23:59:57"}));
  host->screenshot(shot("sessions-countdown"));

  // The list ticks once a second, so 999 ms change nothing and the next one brings the first tick.
  host->advance(999);
  EXPECT_EQ(repository().sessions().size(), 4u) << "no tick yet";
  host->advance(1);
  EXPECT_EQ(repository().sessions(), (Records{r[1], r[2], r[3]})) << "only the one that ran out";
  // The remaining families move up a tile, so tile 1 turns from a countdown to none. The second is
  // now three seconds old, the third two seconds ahead.
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"-", "23:59:57", "23:59:58", "hidden"}))
      << "each tile shows or hides its caption afresh; a time ahead counts as far from now as it is";
  host->advance(1000);
  // The family ahead gains a second while the other loses one, because the clock is coming closer
  // to its video time.
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"-", "23:59:56", "23:59:59", "hidden"}));

  host->tap("*/btnOK");
  // Two seconds on, this family is past its day, so a tick still running after the close would
  // delete it.
  r[2]->videoTime = now() - DAY;
  host->advance(2000);
  EXPECT_EQ(repository().sessions().size(), 3u) << "a closed list deletes nothing";
}

// A video time more than a day ahead (the clock was set far back) is not a family that ran out:
// it stays, its countdown at nothing, until the clock has passed its video and the day after it.
TEST_F(MenuFlow, AVideoTimeFarAheadDeletesNothing) {
  Records r = save({now() + 3 * DAY, now() - 1000});
  host->tap("*/btnPlay");
  ASSERT_EQ(host->popups(), Popups{"SessionsPopup"});
  // Three days' distance would leave less than nothing, so the display stops at zero. The family
  // stays because its time lies ahead, not behind.
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"00:00:00", "23:59:59", "hidden", "hidden"}));
  host->advance(5000);
  EXPECT_EQ(repository().sessions(), r);
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"00:00:00", "23:59:54", "hidden", "hidden"}));
}

TEST_F(MenuFlow, FamiliesThatRanOutWhileAwayGoAsTheListOpens) {
  struct Case {
    const char* what;
    // One flag for each family, so the length also says how many families the case has.
    std::vector<bool> expired;
  } cases[] = {
      {"the middle two", {false, true, true, false}},
      {"the first and the last", {true, false, false, true}},
      {"all of them", {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    while (!repository().sessions().empty()) repository().removeSession(0);
    Records r = save({UNSET, UNSET, UNSET, UNSET});
    // save() always makes four here. The surplus is dropped from the expected records, and the
    // loop below drops it from the repository, so both hold the same families.
    r.resize(c.expired.size());
    while (repository().sessions().size() > r.size()) repository().removeSession(static_cast<int>(r.size()));
    Records kept;
    for (std::size_t i = 0; i < r.size(); ++i) {
      // The first family is past its day by a single millisecond, the later ones by whole days
      // more. Those to keep are one second old and so show 23:59:59.
      r[i]->videoTime = c.expired[i] ? now() - DAY - 1 - static_cast<double>(i) * DAY : now() - 1000;
      if (!c.expired[i]) kept.push_back(r[i]);
    }
    host->tap("*/btnPlay");
    // No time has been advanced since the tap, so the removal belongs to the opening and not to a
    // tick. Neighbouring and outermost families also show that removing one does not make the list
    // skip or misplace another.
    EXPECT_EQ(repository().sessions(), kept);
    if (kept.empty()) {
      EXPECT_EQ(host->popups(), Popups{"NoVideosPopup"}) << "alone";
      host->screenshot(shot("all-ran-out"));
    } else {
      EXPECT_EQ(host->popups(), Popups{"SessionsPopup"});
      EXPECT_EQ(countdowns(), (std::vector<std::string>{"23:59:59", "23:59:59", "hidden", "hidden"}));
    }
    host->tap("*/btnOK");
    EXPECT_TRUE(host->popups().empty());
  }
}

TEST_F(MenuFlow, TheLastFamilyRunningOutHandsTheListOverToNoVideos) {
  // A day less one second old: the first tick brings it to exactly zero, the second below it.
  save({now() - DAY + 1000});
  host->tap("*/btnPlay");
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"00:00:01", "hidden", "hidden", "hidden"}));
  host->advance(1000);
  EXPECT_EQ(countdowns(), (std::vector<std::string>{"00:00:00", "hidden", "hidden", "hidden"})) << "nothing left is not less";
  host->advance(1000);
  EXPECT_TRUE(repository().sessions().empty());
  EXPECT_EQ(host->popups(), Popups{"NoVideosPopup"});
  host->tap("*/btnOK");
  EXPECT_TRUE(host->popups().empty());
  EXPECT_EQ(host->currentScreen(), "MenuScreen");
  host->advance(5000);
  EXPECT_TRUE(host->popups().empty()) << "no tick of the closed list";
}

TEST_F(MenuFlow, ATileOpensItsFamilyAndNewFamilyStartsAnUnsavedOne) {
  Records r = save({UNSET, now() - 5000, UNSET});
  host->tap("*/btnPlay");
  host->tap("*/btnSession2");
  EXPECT_EQ(host->currentScreen(), "VideoMenuScreen");
  EXPECT_TRUE(host->popups().empty());
  EXPECT_EQ(repository().getCurSession(), r[1]);
  // The second family was saved with n = 1, which gave it hand 2.
  EXPECT_EQ(data().curHandNum(), 2);

  host->tap("*/btnBack");
  EXPECT_EQ(host->currentScreen(), "MenuScreen");
  host->tap("*/btnCreate");
  EXPECT_EQ(host->currentScreen(), "VideoMenuScreen");
  EXPECT_EQ(repository().getCurSession(), nullptr);
  // One past the last of the three saved families, whose indices are 0 to 2.
  EXPECT_EQ(repository().curSessionIndex(), 3);
  EXPECT_EQ(data().curHandNum(), 0);
  EXPECT_EQ(repository().sessions(), r);
}

// The family whose video the app still keeps plays it from its tile, on a television over the list,
// without opening the family; the other families, and that one once its video has gone, have none.
TEST_F(MenuFlow, TheFamilyOfTheKeptVideoPlaysItOverTheList) {
  Records r = save({UNSET, now() - 5000, UNSET});
  const std::filesystem::path video = host->dataDir() / VideoConvertionHelper::VIDEO_PATH;
  std::filesystem::create_directories(video.parent_path());
  // Makes a real two-second clip with picture and sound where the app looks for its video. The
  // test needs ffmpeg on the path, and a result of 0 means that it succeeded.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=320x180:r=20 -f lavfi -i "
                         "sine=f=440:r=44100 -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac '" + video.string() + "'")
                            .c_str()),
            0);
  // The family has to be open to be marked as the one whose video is kept. startNew() then leaves
  // no current session, so the check below can tell that playing opened none.
  repository().openSession(2);
  repository().setLastVideoOfCurrent();
  repository().startNew();

  host->tap("*/btnPlay");
  ASSERT_EQ(host->popups(), Popups{"SessionsPopup"});
  for (int tile = 1; tile <= 3; ++tile) EXPECT_EQ(shown("btnSession" + std::to_string(tile) + "/btnPlayVideo"), tile == 2) << tile;
  host->screenshot(shot("sessions-with-a-video"));

  host->tap("*/btnSession2/btnPlayVideo");
  ASSERT_EQ(host->popups(), (Popups{"SessionsPopup", "VideoPlayPopup"}));
  EXPECT_EQ(host->currentScreen(), "MenuScreen") << "the family is not opened";
  EXPECT_EQ(repository().getCurSession(), nullptr);
  host->advance(100);
  EXPECT_TRUE(shown("mcPlaySign")) << "it starts paused";
  host->tap("*/mcScreen");
  host->advance(500);
  EXPECT_FALSE(shown("mcPlaySign")) << "a press plays it";
  EXPECT_GT(host->find("*/mcProgress/mcProgressFill")->scaleX(), 0);
  host->screenshot(shot("video-play"));
  // OK closes the upper popup alone, so the list is still there and needs an OK of its own.
  host->tap("*/btnOK");
  EXPECT_EQ(host->popups(), Popups{"SessionsPopup"});

  host->tap("*/btnOK");
  // The family is still marked as the video's owner; just the file is missing when the list opens
  // again.
  std::filesystem::remove(video);
  host->tap("*/btnPlay");
  for (int tile = 1; tile <= 3; ++tile) EXPECT_FALSE(shown("btnSession" + std::to_string(tile) + "/btnPlayVideo")) << "the video has gone";
}

}  // namespace
