/*
 * Plays a parent signing in and creating an account: a headless host runs the whole app, presses
 * and types as a user would, and the tests read back the screen, the open popups, the log and what
 * the server received. The server is either scripted, with canned replies and a record of
 * requests, or a real account server process. The fixture owns one host at a time; start()
 * replaces it, open() reaches a form, fill() types, and settle() waits for the reply. Two clocks
 * matter: advance() moves the app's virtual time, while replies arrive in real time, so a test
 * that sends a request has to settle before it looks at the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/Application.hpp"
#include "app/abstract/Screen.hpp"
#include "app/data/PopupName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/Account.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/store/CredentialStore.hpp"
#include "runtime/store/LocalStore.hpp"
#include "runtime/text/TextField.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
#include "tests/unit/runtime/store/local/ReadOnlyFolder.hpp"

using namespace accounts_test;

namespace {

using Popups = std::vector<std::string>;

// Screenshots for a person to judge, beside the test program.
std::filesystem::path shot(const std::string& name) {
  return std::filesystem::path(QUILLABY_BINARY_DIR) / "screenshots/accounts" / (name + ".png");
}

// Shared driver for the tests below. Its helpers use the host without checking for it, so a test
// calls start() or builds a host of its own first.
class AccountFlow : public ::testing::Test {
 protected:
  void TearDown() override { host.reset(); }

  // The app against this server (also its reachability probe unless another is given), on the
  // start screen.
  void start(const std::string& server, const std::string& probe = "") {
    // Emptied before the new host is made: a plain assignment would construct the second app while
    // the first still lived, and both would meet in the one Application::instance().
    host.reset();
    hosts::HeadlessOptions options;
    options.app.accountServerUrl = server;
    // With no probe given, the server answers the reachability check as well, so the app finds
    // itself online. Passing a dead address here makes it offline while the account server stays
    // up.
    options.app.probeUrl = probe.empty() ? server : probe;
    host = std::make_unique<hosts::HeadlessHost>(options);
    host->advance(1500);
    ASSERT_EQ(host->currentScreen(), "StartScreen");
  }

  // From the start screen to a form screen that takes presses.
  void open(const std::string& button) {
    // The argument names the button on the start screen, not the screen it leads to. The
    // new-account form keeps its buttons hidden for a while, so that wait is passed here; the
    // login form needs none.
    host->tap("*/" + button);
    if (button == "btnNewAccount") host->advance(NEW_ACCOUNT_BUTTONS_MS);
  }

  // Until the reply has ended the wait (the loading popup is gone), in real time: the server
  // answers on its own thread while the virtual clock stands.
  // A fast reply may already have ended it within the tap that sent the request.
  void settle() {
    // The popups are asked for anew on each turn of the loop, up to 20 s of real time. A failed
    // assertion leaves only settle(), not the test that called it, so later expectations still run
    // and report what they find.
    ASSERT_TRUE(host->loop().runUntil(
        [&] {
          auto p = host->popups();
          return std::find(p.begin(), p.end(), "LoadingPopup") == p.end();
        },
        20000))
        << "the loading popup stayed";
    // Time for anything the app would wrongly do next (a second request, a second popup).
    host->loop().runUntil([] { return false; }, 100);
  }

  std::shared_ptr<rt::TextField> field(const std::string& name) const {
    auto f = std::dynamic_pointer_cast<rt::TextField>(host->find("*/" + name));
    // A node of another type is reported by name here; otherwise the tests would go on with a null
    // pointer.
    if (!f) throw std::logic_error(name + " is no text field");
    return f;
  }
  // Null leaves that field untouched, which is how a test keeps its placeholder showing. An empty
  // string is not the same: it still goes through type().
  void fill(const char* email, const char* password) {
    if (email) host->type("*/txtEmail", email);
    if (password) host->type("*/txtPassword", password);
  }
  // Opens a form screen from the start screen, fills it in, sends it and waits for the reply.
  void submit(const std::string& screen, const std::string& email, const std::string& password) {
    // `screen` is the start screen's button, such as "btnLogin". Both fields are typed into here,
    // so a test that wants one left alone calls open() and fill() itself.
    open(screen);
    fill(email.c_str(), password.c_str());
    host->tap("*/btnContinue");
    settle();
  }
  // A press where a node is, whether or not the node is shown: what a finger there reaches.
  void pressWhere(const std::string& path) {
    // Works from the bounds in stage coordinates and presses the middle: a node at x 100 and 40
    // wide is pressed at x 120. Whatever lies there gets the press, which is the point when the
    // node itself is hidden.
    rt::Rect r = host->find(path)->getBounds(&host->stage());
    host->tapAt(r.x + r.width / 2, r.y + r.height / 2);
  }
  bool logged(const std::string& fragment) const {
    for (const auto& l : host->logLines()) {
      if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  // Looked up on each call because start() changes the app underneath: after a restart the account
  // may be empty again, as the test against the real server expects.
  static Account& account() { return Application::instance().account(); }

  // Virtual milliseconds until the new-account form shows Continue and Back. The test of those
  // buttons checks both sides of it, hidden at 999 and shown at 1000.
  static constexpr double NEW_ACCOUNT_BUTTONS_MS = 1000;
  // Null until a test starts the app. Tests that restart on the same data folder fill it directly,
  // since start() takes no folder.
  std::unique_ptr<hosts::HeadlessHost> host;
};

TEST_F(AccountFlow, StartScreenShowsTheVersionAndLeadsToTheFormsOnlyWhenOnline) {
  ScriptedAccountServer scripted;
  for (bool online : {false, true}) {
    SCOPED_TRACE(online ? "online" : "offline");
    // Offline only the probe's address is dead; the account server itself could still answer. So
    // it is the probe's result that has to stop the buttons.
    start(scripted.url(), online ? scripted.url() : closedPortUrl());
    // The probe answers in real time, so its result is awaited in the log before a button is
    // pressed. Pressing sooner would test a status not yet known.
    ASSERT_TRUE(host->loop().runUntil([&] { return logged(online ? "onStatusChange: true" : "onStatusChange: false"); }, 20000));
    EXPECT_EQ(field("txtVersion")->text(), "v." QUILLABY_PROJECT_VERSION);
    if (online) host->screenshot(shot("start"));
    for (const char* button : {"btnLogin", "btnNewAccount"}) {
      open(button);
      if (!online) {
        EXPECT_EQ(host->popups(), Popups{"ConnectionPopup"}) << button;
        EXPECT_EQ(host->currentScreen(), "StartScreen");
        host->tap("*/btnOK");
        continue;
      }
      // The name is made a std::string so that the characters are compared, not the addresses of
      // two literals.
      EXPECT_EQ(host->currentScreen(), button == std::string("btnLogin") ? "LoginScreen" : "NewAccountScreen");
      host->tap("*/btnBack");
      EXPECT_EQ(host->currentScreen(), "StartScreen");
    }
  }
  // In the online round the probe goes to this same server, so the expectation also relies on
  // requests() leaving probes out.
  EXPECT_TRUE(scripted.requests().empty()) << "nothing signs in by itself";
}

TEST_F(AccountFlow, LoginScreenFillsInTheSavedUserMaskedAndSendsNothingUntilContinue) {
  ScriptedAccountServer scripted;
  start(scripted.url());
  // Saved after the app is up and before the form opens, so that the form has a user to show. The
  // spaces around the e-mail are there to prove that nothing trims it on the way to the field or
  // the server.
  account().saveUser("  mum@example.com ", "s3cret pw");
  open("btnLogin");
  EXPECT_THROW(host->find("*/txtDevice"), hosts::StepError) << "taken out of the layout";
  auto email = field("txtEmail"), password = field("txtPassword");
  EXPECT_EQ(email->text(), "  mum@example.com ");
  EXPECT_FALSE(email->displayAsPassword());
  EXPECT_EQ(password->text(), "s3cret pw");
  EXPECT_TRUE(password->displayAsPassword());
  for (auto* f : {email.get(), password.get()}) EXPECT_EQ(f->textFormat().color, 0x000000u) << "the typed-text look";
  host->advance(3000);
  host->screenshot(shot("login-saved-user"));

  host->tap("*/btnContinue");
  settle();
  // No reply was set for the sign-in script, and the scripted server's default one leads to this
  // popup. The form therefore stays open behind it, and its entries can be checked afterwards.
  EXPECT_EQ(host->popups(), Popups{"UserNotExistsPopup"});
  auto requests = scripted.requests();
  ASSERT_EQ(requests.size(), 1u) << "one request, sent by the press";
  EXPECT_EQ(requests[0].script, "controlpanel.php");
  EXPECT_EQ(requests[0].field("username"), "  mum@example.com ");
  EXPECT_EQ(requests[0].field("password"), "s3cret pw");
  host->tap("*/btnOK");
  EXPECT_EQ(email->text(), "  mum@example.com ") << "the entries stay for another try";
  EXPECT_EQ(password->text(), "s3cret pw");
  // Only the part before the space is searched for, so the password is found in a log line even
  // when its space was encoded, as in "s3cret+pw" or "s3cret%20pw".
  for (const auto& l : host->logLines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(AccountFlow, PlaceholdersComeAndGoWithTheFocus) {
  ScriptedAccountServer scripted;
  start(scripted.url());
  open("btnNewAccount");
  auto email = field("txtEmail"), password = field("txtPassword");
  // A copy, taken before any field has had the focus. The later comparisons need the look as it
  // was then, not the field's current one.
  const rt::TextFormat placeholderLook = email->textFormat();
  EXPECT_NE(placeholderLook.color, 0x000000u);
  EXPECT_EQ(email->text(), "Enter your email");
  EXPECT_EQ(password->text(), "Enter your password");
  EXPECT_FALSE(password->displayAsPassword()) << "the placeholder reads in the clear";
  EXPECT_EQ(password->textFormat(), placeholderLook);

  host->tap("*/txtPassword");
  EXPECT_EQ(password->text(), "");
  EXPECT_TRUE(password->displayAsPassword());
  EXPECT_EQ(password->textFormat().color, 0x000000u);
  host->type("*/txtEmail", "x");  // the password field loses the focus while empty
  EXPECT_EQ(password->text(), "Enter your password");
  EXPECT_FALSE(password->displayAsPassword());
  EXPECT_EQ(password->textFormat(), placeholderLook);
  EXPECT_EQ(email->text(), "x");
  EXPECT_EQ(email->textFormat().color, 0x000000u);
  // Ends as "a" only if the placeholder was cleared before the first letter; had it stayed, the
  // text would read "Enter your passworda".
  host->type("*/txtPassword", "ab");
  host->key("Backspace");
  EXPECT_EQ(password->text(), "a");
  EXPECT_TRUE(password->displayAsPassword());
  host->screenshot(shot("new-account-typing"));
}

TEST_F(AccountFlow, TheKeyboardMovesBetweenTheFieldsSendsWithEnterAndTheFocusOutlivesAPopup) {
  ScriptedAccountServer scripted;
  start(scripted.url());
  for (const char* screen : {"btnLogin", "btnNewAccount"}) {
    SCOPED_TRACE(screen);
    open(screen);
    auto email = field("txtEmail"), password = field("txtPassword");
    auto focused = [&] { return host->stage().focus(); };
    auto ringShown = [&](const char* ring) { return host->find(std::string("*/") + ring)->visible(); };
    EXPECT_FALSE(ringShown("mcEmailFocus"));
    EXPECT_FALSE(ringShown("mcPasswordFocus"));

    host->type("*/txtEmail", "mum@example.com");
    EXPECT_TRUE(ringShown("mcEmailFocus")) << "the focused field shows it";
    host->key("Tab");
    EXPECT_EQ(focused(), password.get());
    EXPECT_TRUE(ringShown("mcPasswordFocus"));
    EXPECT_FALSE(ringShown("mcEmailFocus"));
    // The round is e-mail, password, Continue, Back, then e-mail again. The stage reports no
    // focused field while a button has its turn, so two further presses are needed to return.
    host->key("Tab");
    EXPECT_EQ(focused(), nullptr) << "Continue, then Back, take the focus between the fields";
    host->key("Tab");
    host->key("Tab");
    EXPECT_EQ(focused(), email.get()) << "Tab comes round again";
    host->key("Tab");

    // The server outlives both rounds of the loop, so requests are counted from here rather than
    // from zero.
    std::size_t sent = scripted.requests().size();
    // The focus is on the password, still empty, while the e-mail is filled in: the form must
    // refuse and send nothing.
    host->key("Enter");
    EXPECT_EQ(host->popups(), Popups{"EmptyFieldsPopup"}) << "Enter pressed Continue";
    // Given to the stage rather than to a named field, so the letter goes wherever the focus is.
    // type() names its field and would not show that the popup holds the keyboard.
    host->stage().textInput("x");
    EXPECT_EQ(password->text(), "Enter your password") << "typing under a popup reaches no field";
    EXPECT_EQ(host->popups(), Popups{"EmptyFieldsPopup"});
    host->key("Enter");
    EXPECT_TRUE(host->popups().empty()) << "Enter pressed the popup's OK";
    EXPECT_EQ(focused(), password.get()) << "the field has its focus back";
    EXPECT_TRUE(ringShown("mcPasswordFocus"));

    // Typed without tapping the field first, so the sign-in below goes through only if closing the
    // popup really gave the focus back.
    host->stage().textInput("pw");
    host->key("Enter");
    settle();
    // One request holds for both forms: the scripted check-user reply says the e-mail is taken, so
    // no creation request follows it.
    EXPECT_EQ(scripted.requests().size(), sent + 1);
    EXPECT_EQ(scripted.requests().back().field("username"), "mum@example.com");
    host->tap("*/btnOK");
    host->tap("*/btnBack");
  }
}

// While a request waits, the user still sees what was sent: the spinner turns clear of the fields and
// of Continue.
TEST_F(AccountFlow, TheLoadingSpinnerLeavesTheFormInSight) {
  ScriptedAccountServer scripted;
  start(scripted.url());
  for (const char* screen : {"btnLogin", "btnNewAccount"}) {
    SCOPED_TRACE(screen);
    open(screen);
    fill("grandma.rose@example.org", "pw");
    // Shown by hand, with no request behind it, so no reply can close it before the positions are
    // measured. The test has to hide it again itself.
    Application::instance().screen().showPopup(PopupName::LOADING_POPUP);
    host->advance(100);
    const rt::Stage& stage = host->stage();
    const rt::Rect spinner = Application::instance().screen().curPopup()->content()->getBounds(&stage);
    // An empty rectangle could count as clear of each part and let the test pass without a spinner
    // to measure.
    ASSERT_FALSE(spinner.empty());
    for (const char* part : {"txtEmail", "txtPassword", "btnContinue"}) {
      const rt::Rect r = host->find(std::string("*/") + part)->getBounds(&stage);
      // Two rectangles are apart when one ends before the other begins, across or down. Touching
      // edges count as apart: a field ending at x 200 is clear of a spinner starting at x 200.
      const bool apart = r.right() <= spinner.x || spinner.right() <= r.x || r.bottom() <= spinner.y || spinner.bottom() <= r.y;
      EXPECT_TRUE(apart) << part << " lies under the spinner";
    }
    // Skips the three letters "btn", so "btnLogin" gives waiting-Login.png.
    host->screenshot(shot(std::string("waiting-") + (screen + 3)));
    Application::instance().screen().hidePopup();
    host->tap("*/btnBack");
  }
}

TEST_F(AccountFlow, FormChecksRunInOrderOnBothFormScreensAndPassOnTheEntriesAsTyped) {
  ScriptedAccountServer scripted;
  const char* const EMPTY = "EmptyFieldsPopup";
  const char* const INVALID = "InvalidEmailPopup";
  // Null stands for "no popup", so the test of c.popup below also decides whether a request is
  // expected.
  const char* const SENT = nullptr;
  struct Case {
    const char* email;  // null: left untouched, showing its placeholder
    const char* password;
    const char* popup;  // SENT: the form passes and goes to the server
  } cases[] = {
      {nullptr, nullptr, EMPTY},
      {"   ", "pw", EMPTY},
      {"Enter your email", "pw", EMPTY},
      {"mum@example.com", nullptr, EMPTY},
      {"mum@example.com", "  ", EMPTY},
      {"mum@example.com", "Enter your password", EMPTY},
      {"a@b.COM", nullptr, EMPTY},  // empty fields come before the e-mail test
      {"a@b.COM", "pw", INVALID},
      {"a@b.c", "pw", INVALID},
      {"muM@example.com", "pw", INVALID},
      {"mum@exa_mple.com", "pw", INVALID},
      {"a@b.museum", "pw", SENT},
      {"  mum@example.com  ", "  pw ", SENT},
      {"Mum@example.com", "pw", SENT},
  };
  start(scripted.url());
  for (const char* screen : {"btnLogin", "btnNewAccount"}) {
    const bool login = screen == std::string("btnLogin");
    // The scripted server's default answers: the user is unknown to sign-in, and the e-mail is
    // taken for a new account. Both keep the app on the form with an OK to press, so the next row
    // can follow.
    const std::string serverSays = login ? "UserNotExistsPopup" : "UserExistsPopup";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(screen) + " " + (c.email ? c.email : "(untouched)") + " / " + (c.password ? c.password : "(untouched)"));
      std::size_t sentBefore = scripted.requests().size();
      open(screen);
      fill(c.email, c.password);
      host->tap("*/btnContinue");
      if (c.popup) {
        EXPECT_EQ(host->popups(), Popups{c.popup});
        // A little real time for a request that should not exist to reach the server. It is kept
        // short because the refused rows, 11 on each form, all wait it out.
        host->loop().runUntil([] { return false; }, 20);
        EXPECT_EQ(scripted.requests().size(), sentBefore) << "nothing is sent";
      } else {
        settle();
        EXPECT_EQ(host->popups(), Popups{serverSays});
        auto requests = scripted.requests();
        ASSERT_EQ(requests.size(), sentBefore + 1);
        EXPECT_EQ(requests.back().script, login ? "controlpanel.php" : "checkuser.php");
        EXPECT_EQ(requests.back().field("username"), c.email);
        if (login) {
          EXPECT_EQ(requests.back().field("password"), c.password);
        }
      }
      // An untouched field is skipped: it has no typed entry to compare, and a null pointer must
      // not be compared with a string.
      if (c.email) {
        EXPECT_EQ(field("txtEmail")->text(), c.email) << "kept as typed, spaces too";
      }
      if (c.password) {
        EXPECT_EQ(field("txtPassword")->text(), c.password);
      }
      host->tap("*/btnOK");
      // Leaving the form clears it for the next row. Rows with a null entry rely on this, as they
      // need the placeholder and not the previous row's text.
      host->tap("*/btnBack");
    }
  }
}

TEST_F(AccountFlow, NewAccountButtonsComeAfter1000msAndPressesBeforeDoNothing) {
  ScriptedAccountServer scripted;  // its check-user says the e-mail is taken
  start(scripted.url());
  // Tapped directly, because open() would pass the very wait that is being tested.
  host->tap("*/btnNewAccount");
  fill("mum@example.com", "pw");
  // One millisecond short of the wait. The sum works out only while the tap and the typing above
  // take no virtual time.
  host->advance(NEW_ACCOUNT_BUTTONS_MS - 1);
  for (const char* button : {"btnContinue", "btnBack"}) {
    EXPECT_FALSE(hosts::HeadlessHost::isShown(*host->find(std::string("*/") + button))) << button;
    // Pressed by position, since the buttons are not shown yet. Continue comes first, with a valid
    // form already filled in, so a press that got through would send a request.
    pressWhere(std::string("*/") + button);
  }
  EXPECT_EQ(host->currentScreen(), "NewAccountScreen");
  EXPECT_TRUE(host->popups().empty());
  host->advance(1);
  EXPECT_TRUE(hosts::HeadlessHost::isShown(*host->find("*/btnContinue")));
  EXPECT_TRUE(hosts::HeadlessHost::isShown(*host->find("*/btnBack")));

  host->tap("*/btnContinue");
  settle();
  EXPECT_EQ(host->popups(), Popups{"UserExistsPopup"});
  // Counted after the proper press, so exactly one request proves that the early one sent none.
  EXPECT_EQ(scripted.count("checkuser.php"), 1) << "nothing was sent by the early presses";
  EXPECT_EQ(scripted.count("adduser.php"), 0) << "a taken e-mail is never created";
  host->screenshot(shot("user-exists"));
  EXPECT_TRUE(account().userName().empty());
}

TEST_F(AccountFlow, ARefusedOrFailedRequestEndsTheWaitWithOneServerErrorPopup) {
  using Reply = ScriptedAccountServer::Reply;
  // `creations` is how many adduser.php requests must arrive: none if the flow ends at sign-in or
  // at the check, one once the check has said the user doesn't exist. The 500 replies that carry
  // "User added." show that the status decides and not the text.
  struct Case {
    const char* what;
    const char* screen;
    Reply login, check, create;
    int creations;
  } cases[] = {
      {"sign-in answered 500", "btnLogin", {500, "User added."}, {}, {}, 0},
      {"check-user answered 500", "btnNewAccount", {}, {500, ""}, {}, 0},
      {"creation refused", "btnNewAccount", {}, {200, "User doesn't exist."}, {200, "Error adding user."}, 1},
      {"creation answered 500", "btnNewAccount", {}, {200, "User doesn't exist."}, {500, "User added."}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so that its counts start at zero and no reply is left from the
    // case before.
    ScriptedAccountServer scripted;
    scripted.reply("controlpanel.php", c.login);
    scripted.reply("checkuser.php", c.check);
    scripted.reply("adduser.php", c.create);
    start(scripted.url());
    submit(c.screen, "mum@example.com", "pw");
    EXPECT_EQ(host->popups(), Popups{"ServerErrorPopup"}) << "once, with the loading popup closed";
    EXPECT_EQ(scripted.count("adduser.php"), c.creations);
    EXPECT_EQ(host->currentScreen(), c.screen == std::string("btnLogin") ? "LoginScreen" : "NewAccountScreen");
    // Holds after a refused creation too: the user may be saved only once the server has agreed.
    EXPECT_TRUE(account().userName().empty()) << "nobody is saved";
    if (c.creations) host->screenshot(shot("creation-refused"));
    host->tap("*/btnOK");
    EXPECT_EQ(field("txtEmail")->text(), "mum@example.com");
  }
}

TEST_F(AccountFlow, CreationAndSignInAgainstTheAccountServerSaveTheUser) {
  // One server process serves the three app starts below, so it remembers the account while each
  // new app begins with nobody saved.
  AccountServerProcess accounts;
  // The password has a space and a two-byte UTF-8 letter, to show that both survive the trip to
  // the server and back into a later sign-in. The escape ends at the "r", which is no hex digit.
  const std::string email = "  dad@example.org ", password = "Pa55 w\xC3\xB6rd";

  start(accounts.url());
  submit("btnNewAccount", email, password);
  EXPECT_TRUE(host->popups().empty());
  EXPECT_EQ(host->currentScreen(), "MenuScreen");
  EXPECT_EQ(account().userName(), email) << "saved with its spaces";
  EXPECT_EQ(account().userPassword(), password);
  // The server is a process of its own, so its log entry is waited for rather than expected the
  // moment the app has its reply.
  ASSERT_TRUE(accounts.waitFor("createUser", "created"));

  // The same e-mail once more, from a fresh start: taken, and no second creation is asked for.
  start(accounts.url());
  submit("btnNewAccount", email, "other");
  EXPECT_EQ(host->popups(), Popups{"UserExistsPopup"});
  ASSERT_TRUE(accounts.waitFor("checkUser", "exists"));
  // Still the one from the first start. The check is awaited above first, so the count is taken
  // after the second attempt has reached the server.
  EXPECT_EQ(accounts.count("createUser"), 1);
  for (const auto& l : host->logLines()) EXPECT_EQ(l.find("w\xC3\xB6rd"), std::string::npos) << l;

  // Another device: nothing saved; a wrong password is refused, the right one signs in and saves.
  start(accounts.url());
  ASSERT_TRUE(account().userName().empty());
  // Differs from the right password only in the accented letter, so a server or an encoding that
  // dropped the accent would wrongly let it in.
  submit("btnLogin", email, "Pa55 word");
  EXPECT_EQ(host->popups(), Popups{"UserNotExistsPopup"});
  EXPECT_TRUE(account().userName().empty());
  host->tap("*/btnOK");
  host->tap("*/btnBack");
  submit("btnLogin", email, password);
  EXPECT_TRUE(host->popups().empty());
  EXPECT_EQ(host->currentScreen(), "MenuScreen");
  EXPECT_EQ(account().userName(), email);
  EXPECT_EQ(account().userPassword(), password);
  ASSERT_TRUE(accounts.waitFor("checkLogin", "signed-in"));
  // The file is opened separately while the app still runs, which shows that the e-mail has
  // reached the disk and not just the app's memory.
  auto store = rt::LocalStore::openFile(host->dataDir() / "Quillaby.sqlite");
  ASSERT_NE(store->get("userName"), nullptr);
  EXPECT_EQ(*store->get("userName"), email);
  for (const auto& l : host->logLines()) EXPECT_EQ(l.find("w\xC3\xB6rd"), std::string::npos) << l;
  EXPECT_EQ(accounts.log().find("w\xC3\xB6rd"), std::string::npos);
}

}  // namespace

// A keyring that does not keep the password (locked, its prompt cancelled, none at all): said
// once over the menu; the e-mail is kept, so the next start asks for the password only.
TEST_F(AccountFlow, APasswordTheKeyringWouldNotKeepIsToldOnceAndTheEmailKept) {
  using Refusal = rt::CredentialStore::Refusal;
  ScriptedAccountServer server;
  // Makes the sign-in succeed; the default reply would end in the popup for an unknown user, and
  // the keyring would never be asked.
  server.reply("controlpanel.php", {200, "Welcome back."});
  TempFolder data;
  for (Refusal refusal : {Refusal::Locked, Refusal::Cancelled, Refusal::Absent}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    // Each refusal begins with nothing on file. An e-mail left by the previous round would satisfy
    // the last check even if this round had kept none.
    std::filesystem::remove_all(data.path);
    hosts::HeadlessOptions options;
    options.app.accountServerUrl = options.app.probeUrl = server.url();
    options.dataDir = data.path;
    host.reset();
    host = std::make_unique<hosts::HeadlessHost>(options);
    // Set before the sign-in, whose password is the one the keyring has to refuse.
    rt::CredentialStore::emulate(refusal);
    host->advance(1500);
    submit("btnLogin", "mum@example.com", "secret pass");
    EXPECT_EQ(host->currentScreen(), "MenuScreen");
    EXPECT_EQ(host->popups(), Popups{"PasswordNotKeptPopup"});
    host->screenshot(shot("password-not-kept"));
    host->tap("*/btnOK");
    EXPECT_TRUE(host->popups().empty());
    // Signed in again in the same run (the form filled from memory): not said twice.
    Application::instance().screen().showScreen(ScreenName::START_SCREEN);
    open("btnLogin");
    host->tap("*/btnContinue");
    settle();
    EXPECT_EQ(host->currentScreen(), "MenuScreen");
    EXPECT_TRUE(host->popups().empty());

    host.reset();
    // The same options and so the same folder: what the form shows now was read from file, not
    // remembered from the run before.
    host = std::make_unique<hosts::HeadlessHost>(options);
    host->advance(1500);
    open("btnLogin");
    EXPECT_EQ(field("txtEmail")->text(), "mum@example.com");
    EXPECT_NE(field("txtPassword")->text(), "secret pass") << "the password is asked for again";
  }
}

// A data folder that cannot be written: the family on file is still shown, and the parent hears
// once, over the menu, that families cannot be kept.
TEST_F(AccountFlow, AStoreThatCannotKeepFamiliesIsToldOnceAndWhatIsOnFileShown) {
  ScriptedAccountServer server;
  server.reply("controlpanel.php", {200, "Welcome back."});
  TempFolder data;
  hosts::HeadlessOptions options;
  options.app.accountServerUrl = options.app.probeUrl = server.url();
  // Both runs share this folder. The first, while it can be written, puts the e-mail on file for
  // the second to find.
  options.dataDir = data.path;
  host = std::make_unique<hosts::HeadlessHost>(options);
  host->advance(1500);
  submit("btnLogin", "mum@example.com", "secret pass");
  ASSERT_TRUE(host->popups().empty());
  // The first app is closed before the folder is locked, so its own writing is finished by then.
  host.reset();

  // Locked from here to the end of the test, so the second app starts, signs in twice and closes
  // without being able to write.
  ReadOnlyFolder readOnly(data.path);
  host = std::make_unique<hosts::HeadlessHost>(options);
  host->advance(1500);
  EXPECT_EQ(Application::instance().account().userName(), "mum@example.com") << "what is on file is read";
  open("btnLogin");
  // Only the password is typed: the e-mail comes from the file, which the sign-in would not prove
  // if it were typed again.
  fill(nullptr, "secret pass");
  host->tap("*/btnContinue");
  settle();
  EXPECT_EQ(host->currentScreen(), "MenuScreen");
  EXPECT_EQ(host->popups(), Popups{"FamiliesNotKeptPopup"});
  host->screenshot(shot("families-not-kept"));
  host->tap("*/btnOK");
  Application::instance().screen().showScreen(ScreenName::START_SCREEN);
  open("btnLogin");
  host->tap("*/btnContinue");
  settle();
  EXPECT_TRUE(host->popups().empty()) << "said once";
  // Closed here and not left to TearDown(), which runs after the test's locals are gone: the app
  // has to end before the folder is unlocked and removed.
  host.reset();
}
