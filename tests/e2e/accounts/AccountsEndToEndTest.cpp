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
#include "tests/e2e/WindowDriver.hpp"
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
  auto click = [&](const std::string& what) { return windowdriver::click(points.at(what).x, points.at(what).y); };
  // The app on its own data, on the start screen once the intro has gone; its picture is written as
  // it is asked to end.
  auto launch = [&](const std::string& shotName) {
    return "launch " + shotName + " --data \"$OUT/app\" --account-server '" + accounts.url() + "' --screenshot-at-quit '" +
           shot(shotName).string() + "'\nwindow '^Quillaby - desktop$'\nstate StartScreen\n";
  };
  // Until the server has logged the request's line and the app has shown the menu after it.
  auto served = [&](const std::string& op, const std::string& outcome) {
    return "logged '" + accounts.logFile().string() + "' ' " + op + " 200 " + outcome + " '\nstate MenuScreen\n";
  };
  std::string driver =
      "export XDG_DATA_HOME=\"$OUT/xdg\"\n"
      // First run: a new account.
      + launch("desktop-created") + click("start/btnNewAccount") + "state NewAccountScreen\n" + click("new/txtEmail") +
      "state 'NewAccountScreen editing txtEmail'\nxdotool type --delay 30 '" + email + "'\n" + click("new/txtPassword") +
      "state 'NewAccountScreen editing txtPassword'\nxdotool type --delay 30 '" + password + "'\n" +
      "press NewAccountScreen " + click("new/btnContinue") + served("createUser", "created") + "quit\n"
      // Second run: signed out by the restart; the login screen has the entries.
      + launch("desktop-signed-in") + click("start/btnLogin") + "state LoginScreen\npress LoginScreen " + click("login/btnContinue") +
      served("checkLogin", "signed-in") + "quit\n";
  windowdriver::Outcome run = windowdriver::run(dir.path, driver, 600);
  ASSERT_EQ(run.status, 0) << run.log << accounts.log();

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
