// Every finished edit of a saved family is in the store as soon as it is made: the app killed
// after each editing step finds, after a restart, the family as the parent left it. Each app runs
// in a child process of its own (a killed one as much as the ones that set up and look), so that
// no thread of one is half copied into the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Application.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "manager/FamilyDraft.hpp"
#include "manager/SessionRepository.hpp"

namespace {
namespace fs = std::filesystem;

rt::ImagePtr photo(std::uint32_t argb) { return std::make_shared<rt::Image>(120, 144, false, argb); }
FamilyDraft& draft() { return Application::instance().draft(); }
SessionRepository& repository() { return Application::instance().repository(); }

// Runs the app on the data folder in a child; `body` returns what went wrong ("" for nothing).
// kill: the child ends itself with SIGKILL once the body is done, as a crash would.
std::string inApp(const fs::path& data, bool kill, const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string wrong;
    {
      hosts::HeadlessOptions options;
      options.dataDir = data;
      hosts::HeadlessHost host(options);
      host.advance(1500);
      wrong = body();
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

struct Step {
  const char* name;
  std::function<void()> make;
  std::function<std::string(const Family&)> check;  // "" when the edit is there
};

}  // namespace

TEST(EditsKeptFlow, AnAppKilledAfterEachEditingStepFindsEveryFinishedEditAfterARestart) {
  char tmpl[] = "/tmp/quillaby-edits-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path data = tmpl;
  // A saved family to edit; its time is what the session rules run from.
  const std::string savedTime = inApp(data, false, [&] {
    draft().resetFamily();
    for (int n = 1; n <= Family::FINGERS; ++n) {
      draft().setFingerNum(n);
      draft().setFingerImage(photo(0xFF000000u | (0x203040u * static_cast<unsigned>(n))));
    }
    if (!draft().saveFamily()) return std::string("the family was not saved");
    char time[64];
    std::snprintf(time, sizeof time, "%.17g", repository().sessions()[0]->time);
    return std::string(time);
  });
  ASSERT_FALSE(savedTime.empty());
  ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(savedTime[0]))) << savedTime;
  const auto take = std::make_shared<const ByteBuffer>(ByteBuffer{0x3E, 0x80, 0, 0, 0xBE, 0x80, 0, 0});
  const std::vector<Step> steps = {
      {"a framing done", [] { draft().setFingerNum(2), draft().setFingerImage(photo(0xFF112233)); },
       [](const Family& f) {
         return f.finger(2).photo && f.finger(2).photo->getPixel32(10, 10) == 0xFF112233 ? "" : "finger 2 lost its photo";
       }},
      {"a member chosen", [] { draft().setFingerNum(3), draft().setFamilyMember(9); },
       [](const Family& f) { return f.finger(3).member == 9 ? "" : "finger 3 lost its member"; }},
      {"a take kept", [&] { draft().setFingerNum(4), draft().setFamilyMemberVoice(take); },
       [&](const Family& f) { return f.finger(4).voice && *f.finger(4).voice == *take ? "" : "finger 4 lost its take"; }},
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(std::string("killed after ") + steps[k].name);
    EXPECT_EQ(inApp(data, true, [&] {
                for (std::size_t i = 0; i <= k; ++i) steps[i].make();
                return std::string();
              }),
              "");
    EXPECT_EQ(inApp(data, false, [&] {
                std::string wrong;
                for (std::size_t i = 0; i <= k; ++i) wrong += steps[i].check(draft().family());
                if (repository().sessions().size() != 1) return wrong + " a family more or less on file";
                char time[64];
                std::snprintf(time, sizeof time, "%.17g", repository().sessions()[0]->time);
                if (time != savedTime) wrong += " the family's time changed";
                return wrong;
              }),
              "");
  }
  fs::remove_all(data);
}
