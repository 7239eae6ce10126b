// The temporary home: what a test program sees, and a probe program run with a stand-in
// for the real home to show that a test reaching it fails the program, naming the path.
#include "orvane/test_support/test_home.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/test_support/env.hpp"

namespace orvane::test_support {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryHome, EveryVariablePointsIntoOneFreshFolder) {
  const fs::path home = std::getenv("HOME");
  EXPECT_NE(home, real_home());
  EXPECT_TRUE(home.filename().string().starts_with("pellum-home-")) << home;
  EXPECT_TRUE(fs::is_directory(home));
  for (const char* name : {"ORVANE_HOME", "ORVANE_DATA_DIR", "ORVANE_CONFIG_PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                           "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_TRUE(fs::path(value).native().starts_with(home.native() + "/")) << name << "=" << value;
  }
  EXPECT_EQ(mode_of(std::getenv("XDG_RUNTIME_DIR")), 0700u);
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
            "unix:path=" + std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus");
}

struct ProbeRun {
  int status = -1;
  std::string err;
};

// The probe with nothing of this program's environment but PATH: HOME is `home`, and
// its temporary home is made in `tmp`.
ProbeRun run_probe(const std::string& filter, const fs::path& home, const fs::path& tmp, const fs::path& probe_path,
                   const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env = {"HOME=" + home.string(), "TMPDIR=" + tmp.string(),
                                  "PROBE_PATH=" + probe_path.string(), std::string("PATH=") + std::getenv("PATH")};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const std::string filter_arg = "--gtest_filter=" + filter;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 2);
    std::vector<char*> argv = {const_cast<char*>(HOME_ESCAPE_PROBE), const_cast<char*>(filter_arg.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ProbeRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(TemporaryHome, ATestThatReachesTheRealHomeFailsItsProgram) {
  struct Case {
    const char* what;
    const char* filter;
    const char* existing;  // made in the stand-in home before the run, or ""
    const char* path;      // the probe's file, in the stand-in home
    const char* report;    // "" when the program must pass
    bool data_dir_env = false;
  };
  const Case cases[] = {
      {"the step log created", "Probe.AppendsToAFileOutside", "", ".orvane/logs/orvane.log",
       ".orvane/logs/orvane.log: created"},
      {"the settings file changed", "Probe.AppendsToAFileOutside", ".config/orvane/config.toml",
       ".config/orvane/config.toml", ".config/orvane/config.toml: changed"},
      {"a note in the default meetings folder", "Probe.AppendsToAFileOutside", "", "meetings/a.md",
       "meetings/a.md: created"},
      {"a data file removed", "Probe.RemovesAFileOutside", ".orvane/jobs.json", ".orvane/jobs.json",
       ".orvane/jobs.json: removed"},
      {"the data folder the caller named", "Probe.AppendsToAFileOutside", "", "elsewhere/data/x",
       "elsewhere/data/x: created", true},
      {"a file beside the home's Pellum folders", "Probe.AppendsToAFileOutside", "", "notes.txt", ""},
      {"logging and a test's own HOME stay inside", "Probe.LogsAStep:Probe.SetsItsOwnHome", "", "unused", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir real, tmp;
    if (*c.existing) {
      fs::create_directories((real / c.existing).parent_path());
      write_text(real / c.existing, "kept\n");
    }
    std::vector<std::string> env;
    if (c.data_dir_env) env.push_back("ORVANE_DATA_DIR=" + (real / "elsewhere/data").string());
    const auto run = run_probe(c.filter, real.path(), tmp.path(), real / c.path, env);
    if (*c.report) {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("test home: FAILED: the real home was touched"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find((real / c.report).string()), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err.find("test home:"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the probe's temporary home was left behind";
  }
}

TEST(TemporaryHome, AFailingTestStillFailsTheProgram) {
  TempDir real, tmp;
  const auto run = run_probe("Probe.Fails", real.path(), tmp.path(), real / "unused");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.find("test home:"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(real / ".orvane"));
}

}  // namespace
}  // namespace orvane::test_support
