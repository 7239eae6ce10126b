// The real `pellum` binary: a closed pipe does not kill it, usage lines show the name
// it was started under, and arguments reach the tree as bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // wait status
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Runs `program` with `argv` (argv[0] included). With `closed_stdout`, standard output
// is a pipe whose reader is already gone.
Outcome run(const std::string& program, const std::vector<std::string>& argv, bool closed_stdout = false) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  if (closed_stdout) ::close(out[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome result;
  if (!closed_stdout) result.out = drain(out[0]);
  result.err = drain(err[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

bool exited_with(const Outcome& r, int code) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code; }

TEST(Program, HelpIntoAClosedPipeStillExitsZero) {
  const Outcome closed = run(PELLUM_BINARY, {"pellum", "--help"}, true);
  EXPECT_TRUE(exited_with(closed, 0)) << "wait status " << closed.status;
  const Outcome error = run(PELLUM_BINARY, {"pellum", "--nosuch"}, true);
  EXPECT_TRUE(exited_with(error, 2));
  // The shell form: `pellum --help | head -1` with the pipeline's status.
  const Outcome piped = run("/bin/bash", {"bash", "-o", "pipefail", "-c", "\"$0\" --help | head -1", PELLUM_BINARY});
  EXPECT_TRUE(exited_with(piped, 0)) << piped.err;
  EXPECT_EQ(piped.out, "CLI for Pellum \u2014 record, transcribe, and search conversation memory\n");
}

TEST(Program, UsageShowsTheNameOfTheLinkItWasStartedThrough) {
  const fs::path dir = fs::temp_directory_path() / ("pellum-link-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path link = dir / "rec";
  fs::create_symlink(PELLUM_BINARY, link);
  const Outcome r = run(link, {link.string(), "--nosuch"});
  fs::remove_all(dir);
  EXPECT_TRUE(exited_with(r, 2));
  EXPECT_NE(r.err.find("\nUsage: rec [OPTIONS] <COMMAND>\n"), std::string::npos) << r.err;
  const Outcome nameless = run(PELLUM_BINARY, {"", "--nosuch"});
  EXPECT_NE(nameless.err.find("\nUsage: pellum [OPTIONS] <COMMAND>\n"), std::string::npos) << nameless.err;
  const Outcome version = run(PELLUM_BINARY, {"anything", "-V"});
  EXPECT_EQ(version.out, "pellum 0.30.6\n");
}

TEST(Program, NonUtf8BytesAreRefusedInText) {
  // Paths keep their bytes (the tree's own tests show it); text options must be UTF-8.
  const Outcome text = run(PELLUM_BINARY, {"pellum", "setup", "--model", "caf\xe9"});
  EXPECT_TRUE(exited_with(text, 2));
  EXPECT_TRUE(text.err.starts_with("error: invalid UTF-8 was detected in one or more arguments\n")) << text.err;
}

}  // namespace
