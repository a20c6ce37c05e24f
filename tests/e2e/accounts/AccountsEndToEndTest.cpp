// A new user creates an account, signs out by restarting the app and signs in again with the
// entries the login screen fills in: headless, and in the desktop window under Xvfb, each against
// a real quillaby-accounts and with the password in a real Secret Service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "hosts/headless/HeadlessHost.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/store/CredentialStore.hpp"
#include "runtime/store/LocalStore.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
#include "tests/unit/runtime/store/keyring/PrivateSecretService.hpp"

using namespace accounts_test;

namespace {

const auto* const secretService = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

fs::path shot(const std::string& name) { return fs::path(QUILLABY_BINARY_DIR) / "screenshots/accounts-e2e" / (name + ".png"); }

class AccountsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keyring outlives a test; each new user starts without a saved password.
    rt::CredentialStore::open("Quillaby")->remove("userPassword");
  }

  // The app on the headless host against the server, on the start screen.
  static std::unique_ptr<hosts::HeadlessHost> headless(const AccountServerProcess& accounts, const fs::path& data) {
    hosts::HeadlessOptions options;
    options.app.accountServerUrl = options.app.probeUrl = accounts.url();
    options.dataDir = data;
    auto host = std::make_unique<hosts::HeadlessHost>(options);
    host->advance(1500);
    EXPECT_EQ(host->currentScreen(), "StartScreen");
    return host;
  }

  static void waitForTheReply(hosts::HeadlessHost& host) {
    EXPECT_TRUE(host.loop().runUntil(
        [&] {
          auto p = host.popups();
          return std::find(p.begin(), p.end(), "LoadingPopup") == p.end();
        },
        20000));
  }

  static std::shared_ptr<rt::TextField> field(hosts::HeadlessHost& host, const std::string& name) {
    return std::dynamic_pointer_cast<rt::TextField>(host.find("*/" + name));
  }

  // The user as the app left it on the device: the e-mail in the local store, the password in the
  // Secret Service and nowhere in the app's folder.
  static void expectSaved(const fs::path& data, const std::string& email, const std::string& password) {
    auto store = rt::LocalStore::openFile(data / "Quillaby.sqlite");
    ASSERT_NE(store->get("userName"), nullptr);
    EXPECT_EQ(*store->get("userName"), email);
    store.reset();
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(slurp(entry.path()).find(password), std::string::npos) << entry.path();
      }
    }
    auto credentials = rt::CredentialStore::open("Quillaby");
    EXPECT_TRUE(credentials->isProtected());
    EXPECT_EQ(credentials->get("userPassword").value_or("<none>"), password);
  }
};

TEST_F(AccountsEndToEnd, HeadlessNewUserCreatesAnAccountRestartsAndSignsInWithTheFilledInEntries) {
  AccountServerProcess accounts;
  TempFolder data;
  const std::string email = "mum@example.org", password = "Pa55 word!";
  {
    auto host = headless(accounts, data.path);
    host->tap("*/btnNewAccount");
    host->advance(1000);
    host->type("*/txtEmail", email);
    host->type("*/txtPassword", password);
    host->screenshot(shot("headless-new-account"));
    host->tap("*/btnContinue");
    waitForTheReply(*host);
    EXPECT_TRUE(host->popups().empty());
    EXPECT_EQ(host->currentScreen(), "MenuScreen");
    ASSERT_TRUE(accounts.waitFor("createUser", "created"));
  }
  expectSaved(data.path, email, password);

  auto host = headless(accounts, data.path);
  host->tap("*/btnLogin");
  EXPECT_EQ(field(*host, "txtEmail")->text(), email);
  EXPECT_EQ(field(*host, "txtPassword")->text(), password);
  EXPECT_TRUE(field(*host, "txtPassword")->displayAsPassword());
  host->screenshot(shot("headless-login-filled-in"));
  host->tap("*/btnContinue");
  waitForTheReply(*host);
  EXPECT_TRUE(host->popups().empty()) << "signed in";
  EXPECT_EQ(host->currentScreen(), "MenuScreen");
  EXPECT_TRUE(accounts.waitFor("checkLogin", "signed-in"));
  EXPECT_EQ(accounts.count("checkLogin"), 1);
}

#ifdef QUILLABY_DESKTOP_BIN

bool onPath(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// Where the desktop run clicks, as fractions of the screen, read off the same screens on the
// headless host.
std::map<std::string, rt::Point> stagePoints(const AccountServerProcess& accounts) {
  TempFolder data;
  hosts::HeadlessOptions options;
  options.app.accountServerUrl = options.app.probeUrl = accounts.url();
  options.dataDir = data.path;
  hosts::HeadlessHost host(options);
  std::map<std::string, rt::Point> points;
  auto take = [&](const std::string& screen, const std::string& name) {
    rt::Rect r = host.find("*/" + name)->getBounds(&host.stage());
    points[screen + "/" + name] = {(r.x + r.width / 2) / host.stage().fullScreenWidth(),
                                   (r.y + r.height / 2) / host.stage().fullScreenHeight()};
  };
  host.advance(1500);
  take("start", "btnNewAccount");
  take("start", "btnLogin");
  host.tap("*/btnNewAccount");
  host.advance(1000);
  for (const char* name : {"txtEmail", "txtPassword", "btnContinue"}) take("new", name);
  host.tap("*/btnBack");
  host.tap("*/btnLogin");
  take("login", "btnContinue");
  return points;
}

TEST_F(AccountsEndToEnd, DesktopNewUserCreatesAnAccountRestartsAndSignsInWithTheFilledInEntries) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(onPath("xdotool")) << "xdotool is needed to click (scripts/setup installs it)";
  AccountServerProcess accounts;
  TempFolder dir;
  const std::string email = "dad@example.org", password = "Pa55 word!";
  auto points = stagePoints(accounts);
  auto click = [&](const std::string& what) {
    rt::Point p = points.at(what);
    return "xdotool mousemove --window $wid $(awk -v w=$WIDTH -v h=$HEIGHT 'BEGIN{printf \"%d %d\", " +
           std::to_string(p.x) + "*w, " + std::to_string(p.y) + "*h}') click 1\n";
  };
  // The app, its window in $wid and its size in $WIDTH x $HEIGHT; it writes its screenshot and
  // quits the given time after its first frame.
  auto launch = [&](const std::string& shotName, int afterMs) {
    return "\"$QUILLABY\" --data \"$OUT/app\" --account-server '" + accounts.url() + "' --screenshot '" +
           shot(shotName).string() + "' --after " + std::to_string(afterMs) +
           " &\napp=$!\nstarted=$(date +%s%N)\nwindow '^Quillaby - desktop$'\neval $(xdotool getwindowgeometry --shell $wid)\n"
           "sleep 2.5\n";  // the intro's 1500 ms, with room for a loaded machine
  };
  // Until the server has logged the request's line: the app has its reply.
  auto served = [&](const std::string& op, const std::string& outcome) {
    std::string grep = "grep -q ' " + op + " 200 " + outcome + " ' '" + accounts.logFile().string() + "'";
    return "for i in $(seq 200); do " + grep + " && break; sleep 0.1; done\n" + grep +
           " || { echo 'the server never logged " + op + " " + outcome + "'; exit 1; }\n"
           "echo \"" + op + " served $(( ($(date +%s%N) - started) / 1000000 )) ms after the launch\"\nsleep 0.5\n";
  };
  std::string driver =
      "set -eu\n"
      "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$OUT/display\" &\n"
      "xvfb=$!\napp=\ntrap 'kill $app $xvfb 2>/dev/null || true' EXIT\n"
      "window() {\n  for i in $(seq 600); do\n"
      "    wid=$(xdotool search --onlyvisible --name \"$1\" 2>/dev/null | head -1 || true)\n"
      "    [ -n \"$wid\" ] && return\n"
      "    kill -0 $app 2>/dev/null || { echo 'the app ended before its window showed'; exit 1; }\n"
      "    sleep 0.1\n  done\n  echo 'no window'; exit 1\n}\n"
      "before_shot() { kill -0 $app 2>/dev/null || { echo 'the app quit before the steps were done'; exit 1; }; }\n"
      "for i in $(seq 200); do [ -s \"$OUT/display\" ] && break; sleep 0.05; done\n"
      "export DISPLAY=:$(cat \"$OUT/display\")\n"
      "export SDL_AUDIODRIVER=dummy XDG_DATA_HOME=\"$OUT/xdg\" SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0\n"
      // First run: a new account.
      + launch("desktop-created", 9000) + click("start/btnNewAccount") + "sleep 1.5\n" + click("new/txtEmail") +
      "xdotool type --delay 30 '" + email + "'\n" + click("new/txtPassword") + "xdotool type --delay 30 '" + password +
      "'\n" + click("new/btnContinue") + served("createUser", "created") + "before_shot\nwait $app\n"
      // Second run: signed out by the restart; the login screen has the entries.
      + launch("desktop-signed-in", 7000) + click("start/btnLogin") + "sleep 0.5\n" + click("login/btnContinue") +
      served("checkLogin", "signed-in") + "before_shot\nwait $app\n";
  std::ofstream(dir.path / "driver.sh") << driver;
  std::string cmd = "cd '" + dir.path.string() + "' && QUILLABY='" QUILLABY_DESKTOP_BIN "' OUT='" + dir.path.string() +
                    "' timeout 120 bash driver.sh > run.log 2>&1";
  int status = std::system(cmd.c_str());
  std::string log = slurp(dir.path / "run.log");
  ASSERT_EQ(status, 0) << log << accounts.log();

  EXPECT_EQ(accounts.count("createUser"), 1);
  EXPECT_EQ(accounts.count("checkLogin"), 1);
  expectSaved(dir.path / "app", email, password);
  for (const char* name : {"desktop-created", "desktop-signed-in"}) {
    auto bytes = rt::files::readFile(shot(name));
    ASSERT_TRUE(bytes) << name;
    auto image = rt::Image::decode(*bytes);
    ASSERT_NE(image, nullptr) << name;
    EXPECT_LT(image->width(), image->height()) << name;
  }
}

#endif

}  // namespace
