// The programs as `cmake --install` and the Debian packages put them, run from there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The status is the command's exit code, or -1 when no pipe could be opened or the shell did not
// exit normally, so a check for 0 covers these cases too.
struct Result {
  int status;
  std::string output;
};

// A command line of the test's own (its paths are the test's folders), with its output.
Result run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "cannot start: " + command};
  char buffer[4096];
  // Reading goes on until the command closes its output. Only then does pclose collect the status,
  // so a long output can neither block the command nor be cut off.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A file that does not exist yet reads as an empty string, which the wait for the server's address
// relies on.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Every file under root, as the absolute path it has once installed.
std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Taking the path relative to root and putting a slash before it turns root/usr/bin/quillaby
    // into /usr/bin/quillaby, the form the packages' listings are brought to as well. Directories
    // are left out on both sides.
    if (!e.is_directory()) files.insert("/" + fs::relative(e.path(), root).string());
  }
  return files;
}

// A program of the test's: its stdout and stderr in files; it dies with the test, however that ends.
class Server {
 public:
  // The argv pointers borrow from args, which is taken by value and so lives through the fork and
  // execv. execv does not search PATH, so the first argument must be the program's full path.
  Server(std::vector<std::string> args, const fs::path& out, const fs::path& err) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    _pid = fork();
    if (_pid == 0) {
      // This is set in the child because a fork does not inherit it, and it survives execv. It
      // covers a test that crashes before the destructor can run.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // _exit leaves without running the exit handlers or flushing the stream buffers copied from
      // the test process, which would otherwise print its pending output twice.
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Server() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process the test is
    // allowed to reach.
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    // The wait has no time limit, so the program must end on SIGTERM. Once it returns, the program
    // no longer writes to the folder that the suite removes at the end.
    waitpid(_pid, nullptr, 0);
  }

 private:
  pid_t _pid = -1;
};

// One tree installed with the packages' prefix into a folder of the test's own, for all tests.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs at the same time apart, and removing the folder first clears
    // what an earlier run with the same id left.
    folder = fs::temp_directory_path() / ("quillaby-install-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "home");
    root = folder / "root";
    // DESTDIR goes in front of the prefix, so files land in root/usr while the install itself
    // still sees /usr as its prefix.
    auto r = run("DESTDIR=" + quoted(root) + " " QUILLABY_CMAKE " --install " + quoted(QUILLABY_BINARY_DIR) +
                 " --prefix /usr");
    installStatus = r.status;
    installOutput = r.output;
  }
  static void TearDownTestSuite() { fs::remove_all(folder); }
  // The install runs once, but its result is checked here, so each test stops with the install's
  // output instead of failing later on missing files.
  void SetUp() override { ASSERT_EQ(installStatus, 0) << installOutput; }

  static fs::path bin(const std::string& program) { return root / "usr/bin" / program; }
  // The installed program with a home of the test's own.
  static std::string command(const std::string& program) {
    fs::path home = folder / "home";
    // Leak detection is off because a leak report would change both the exit status and the
    // output, which the version test compares exactly.
    return "env HOME=" + quoted(home) + " XDG_DATA_HOME=" + quoted(home / "data") + " XDG_CONFIG_HOME=" +
           quoted(home / "config") + " XDG_CACHE_HOME=" + quoted(home / "cache") + " TMPDIR=" + quoted(folder) +
           " ASAN_OPTIONS=detect_leaks=0 " + quoted(bin(program));
  }

  // These are static because googletest makes a new fixture object for each test, while the
  // installed tree is shared by them all.
  static inline fs::path folder, root;
  static inline int installStatus = -1;
  static inline std::string installOutput;
};

TEST_F(Installed, EveryFileLandsInItsUsualPlace) {
  const std::string id = "org.quillaby.Quillaby";
  std::vector<std::string> expected = {
      "/usr/bin/quillaby", "/usr/bin/quillaby-headless", "/usr/bin/quillaby-accounts",
      "/usr/share/applications/" + id + ".desktop", "/usr/share/metainfo/" + id + ".metainfo.xml",
      "/usr/share/icons/hicolor/scalable/apps/" + id + ".svg",
      "/usr/share/man/man1/quillaby.1.gz", "/usr/share/man/man1/quillaby-headless.1.gz",
      "/usr/share/man/man1/quillaby-accounts.1.gz", "/usr/lib/systemd/system/quillaby-accounts.service",
      "/etc/default/quillaby-accounts", "/usr/share/quillaby/emulator/tests/fixtures/device/voice.wav"};
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    auto s = std::to_string(size);
    expected.push_back("/usr/share/icons/hicolor/" + s + "x" + s + "/apps/" + id + ".png");
  }
  auto files = filesUnder(root);
  for (const auto& f : expected) EXPECT_TRUE(files.count(f)) << f << " is not installed";
  for (const auto& f : files) {
    EXPECT_TRUE(f.starts_with("/usr/") || f.starts_with("/etc/")) << f << " is outside /usr and /etc";
  }
  auto settings = fs::status(root / "etc/default/quillaby-accounts").permissions();
  // Mode 0600 passes; 0640 fails, since the group may then read the file.
  EXPECT_EQ(settings & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
      << "the server's settings may hold a database password";
  std::string unit = read(root / "usr/lib/systemd/system/quillaby-accounts.service");
  EXPECT_NE(unit.find("ExecStart=/usr/bin/quillaby-accounts "), std::string::npos) << unit;
  EXPECT_NE(unit.find("EnvironmentFile=/etc/default/quillaby-accounts"), std::string::npos) << unit;
}

TEST_F(Installed, DesktopEntryMetainfoAndServiceUnitPassTheirValidators) {
  const fs::path share = root / "usr/share";
  // The unit is checked beside the system's own units (the targets it orders itself against).
  const fs::path system = folder / "system";
  // fs::copy makes only the last folder of its target, so the parents must exist first.
  fs::create_directories(system / "usr/lib/systemd");
  fs::copy("/usr/lib/systemd/system", system / "usr/lib/systemd/system",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The installed tree goes on top, so its unit replaces one of the same name from the machine;
  // without overwrite_existing the copy would throw.
  fs::copy(root, system, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const std::string& check :
       {"desktop-file-validate " + quoted(share / "applications/org.quillaby.Quillaby.desktop"),
        "appstreamcli validate --no-net " + quoted(share / "metainfo/org.quillaby.Quillaby.metainfo.xml"),
        "systemd-analyze verify --man=no --root=" + quoted(system) + " quillaby-accounts.service",
        "systemd-analyze security --offline=yes --threshold=20 --root=" + quoted(system) +
            " quillaby-accounts.service"}) {
    auto r = run(check);
    EXPECT_EQ(r.status, 0) << check << "\n" << r.output;
    // Leaving out the first letter matches both "Error" and "error", and catches a validator that
    // reports one but still exits with 0.
    EXPECT_EQ(r.output.find("rror"), std::string::npos) << check << "\n" << r.output;
  }
}

TEST_F(Installed, EveryProgramAnswersHelpAndVersionAsItsManPageSays) {
  for (const std::string program : {"quillaby", "quillaby-headless", "quillaby-accounts"}) {
    auto version = run(command(program) + " --version");
    EXPECT_EQ(version.status, 0) << version.output;
    // stderr is merged into the output, so even a stray warning makes this fail.
    EXPECT_EQ(version.output, program + " " QUILLABY_PROJECT_VERSION "\n");
    auto help = run(command(program) + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_TRUE(help.output.starts_with("usage: " + program)) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
    // The check applies only to programs whose help has the option; the default is looked for in
    // the first 60 characters of the line after it.
    if (auto data = help.output.find("  --data "); data != std::string::npos) {
      std::string next = help.output.substr(help.output.find('\n', data) + 1, 60);
      EXPECT_NE(next.find("(default: "), std::string::npos) << "--data's default follows it:\n" << help.output;
    }
    std::string page = run("zcat " + quoted(root / "usr/share/man/man1" / (program + ".1.gz"))).output;
    EXPECT_NE(page.find(".TH " + [&] {
      std::string upper;
      for (char c : program) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return upper;
    }()), std::string::npos) << page.substr(0, 400);
    EXPECT_NE(page.find(QUILLABY_PROJECT_VERSION), std::string::npos) << "the page names the version";
    // The page is read as roff source, where each hyphen of an option is written with a backslash
    // before it.
    EXPECT_NE(page.find("\\-\\-version"), std::string::npos) << "the page lists the options of --help";
  }
}

TEST_F(Installed, TheInstalledAppSignsUpAgainstTheInstalledServer) {
  const fs::path db = folder / "accounts.db", serverLog = folder / "server.log", addressFile = folder / "address";
  // Port 0 lets the system pick a free port, so the real address is known only from what the
  // server prints to addressFile.
  Server server({bin("quillaby-accounts").string(), "--listen", "127.0.0.1:0", "--db", db.string()}, addressFile,
                serverLog);
  std::string address;
  for (int i = 0; i < 3000 && address.empty(); ++i) {
    std::string text = read(addressFile);
    // An address counts only once its newline is there, so a half-written line is not taken. 3000
    // rounds of 10 ms give the 30 s.
    if (text.find('\n') != std::string::npos) address = text.substr(0, text.find('\n'));
    if (address.empty()) usleep(10000);
  }
  ASSERT_FALSE(address.empty()) << "the installed server printed no address within 30 s:\n" << read(serverLog);

  const fs::path script = folder / "sign-up.txt", shot = folder / "menu.png";
  // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
  // closed before the app reads it.
  std::ofstream(script) << "advance 1500\n"
                           "expect-screen StartScreen\n"
                           "tap */btnNewAccount\n"
                           "advance 1000\n"
                           "type */txtEmail parent@example.com\n"
                           "type */txtPassword lullaby-2027\n"
                           "tap */btnContinue\n"
                           "wait-until-screen MenuScreen 30000\n"
                           "screenshot " + shot.string() + "\n";
  auto app = run(command("quillaby-headless") + " --profile iphone --account-server " + address + " " + quoted(script));
  EXPECT_EQ(app.status, 0) << app.output << "\nserver:\n" << read(serverLog);
  // file_size throws for a missing file, so 0 stands in for it and the check fails with its
  // message.
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0u, 1000u) << "no screenshot of the menu";
}

TEST_F(Installed, ThePackagesHoldExactlyWhatIsInstalledAndDeclareTheirDependencies) {
  const fs::path out = folder / "packages";
  auto made = run(QUILLABY_CPACK " -G DEB --config " + quoted(fs::path(QUILLABY_BINARY_DIR) / "CPackConfig.cmake") +
                  " -B " + quoted(out));
  ASSERT_EQ(made.status, 0) << made.output;
  std::set<std::string> packaged;
  std::map<std::string, std::string> depends;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() != ".deb") continue;
    auto name = run("dpkg-deb -f " + quoted(e.path()) + " Package").output;
    // Without this the key would be "quillaby" plus a newline, and the lookups by name below would
    // find nothing.
    name.erase(name.find_last_not_of('\n') + 1);
    depends[name] = run("dpkg-deb -f " + quoted(e.path()) + " Depends").output;
    auto listing = run("dpkg-deb -c " + quoted(e.path()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == 'd') continue;
      auto at = line.find(" ./");
      ASSERT_NE(at, std::string::npos) << line;
      // Skipping two characters drops the space and the dot: " ./usr/bin/quillaby" becomes
      // "/usr/bin/quillaby".
      packaged.insert(line.substr(at + 2));
    }
  }
  ASSERT_EQ(depends.size(), 2u) << made.output;
  EXPECT_EQ(packaged, filesUnder(root)) << "the two packages together hold what cmake --install puts in place";
  for (const auto& f : packaged) {
    EXPECT_EQ(f.find(QUILLABY_BINARY_DIR), std::string::npos) << f;
    EXPECT_EQ(f.find(QUILLABY_SOURCE_DIR), std::string::npos) << f;
  }
  for (const char* lib : {"libsdl2", "libcairo2", "libavcodec", "libsecret", "fonts-comic-neue"}) {
    // Searching for part of a name lets the package's version suffix change. A package that was
    // not made gives an empty string here, which fails too.
    EXPECT_NE(depends["quillaby"].find(lib), std::string::npos) << depends["quillaby"];
  }
  for (const char* lib : {"libsodium", "libmicrohttpd", "libpq5", "libsqlite3"}) {
    EXPECT_NE(depends["quillaby-accounts"].find(lib), std::string::npos) << depends["quillaby-accounts"];
  }
}

}  // namespace
