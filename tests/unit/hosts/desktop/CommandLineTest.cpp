// The host programs as a user starts them from a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {
// The status stays -1 when the shell could not be started or the program did not exit by itself,
// so it never equals an expected exit code.
struct Finished {
  int status = -1;
  std::string output;  // standard output and error together
};

// Goes through the shell, so pipes and quotes in the command work. In a pipeline the status is
// that of the last program, here the host rather than echo.
Finished run(const std::string& command) {
  Finished r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  // Closing waits for the child to end, so it comes after reading up to end of file; closing early
  // could cut off a program still writing.
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
}  // namespace

TEST(DesktopCommandLine, WithoutAHomeTheAppRefusesToStartAndSaysWhy) {
  auto tmp = std::filesystem::temp_directory_path() / ("quillaby-nohome-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  Finished r = run("env -u HOME -u XDG_DATA_HOME TMPDIR=" + tmp.string() + " " QUILLABY_DESKTOP_BIN);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("neither HOME nor XDG_DATA_HOME is set"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(tmp / "Quillaby")) << "nothing is kept in the shared temporary folder";
  std::filesystem::remove_all(tmp);
}

TEST(HeadlessCommandLine, VerboseCopiesTheAppsLogToStandardError) {
  // The dash comes last in both commands; only the flag differs, so the extra output comes from
  // it.
  Finished quiet = run("echo 'advance 100' | " QUILLABY_HEADLESS_BIN " -");
  Finished verbose = run("echo 'advance 100' | " QUILLABY_HEADLESS_BIN " --verbose -");
  EXPECT_EQ(quiet.status, 0) << quiet.output;
  EXPECT_EQ(verbose.status, 0) << verbose.output;
  EXPECT_EQ(quiet.output, "");
  EXPECT_NE(verbose.output.find("\n"), std::string::npos) << "the start-up is logged";
}
