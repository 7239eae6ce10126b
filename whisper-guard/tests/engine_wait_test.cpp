// Every program that links ggml starts OpenMP with the passive waiting policy, unless the
// user chose the waiting; the programs it starts inherit the user's environment as it was.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Probe {
  std::string out;
  pid_t pid = 0;
};

// Runs the probe with exactly `env` and returns what it printed.
Probe run_probe(const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char program[] = PELLUM_ENGINE_WAIT_PROBE;
  char* argv[] = {program, nullptr};
  Probe probe;
  const int rc = posix_spawn(&probe.pid, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buf[512];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) probe.out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(probe.pid, &status, 0);
  }
  close(fds[0]);
  return probe;
}

// The same pid and name as before any re-execution: a parent waiting for it, a pid file
// naming it, ps, top and pgrep all still see the program they started.
std::string expected(const std::string& started, const std::string& now, pid_t pid) {
  const std::string program = PELLUM_ENGINE_WAIT_PROBE;
  const std::string name = program.substr(program.rfind('/') + 1).substr(0, 15);
  return "started " + started + "\nnow " + now + "\nmarker -\npid " + std::to_string(pid) + "\nname " + name + "\n";
}

TEST(EngineWait, PassiveUnlessTheUserChoseTheWaiting) {
  struct Case {
    std::vector<std::string> env;
    std::string started;  // what OpenMP read at load
    std::string now;      // what the program and its children see
  } const cases[] = {
      {{"HOME=/nonexistent"}, "passive", "-"},
      {{}, "passive", "-"},
      // Other OpenMP settings of the user's stay, and the waiting is still passive.
      {{"HOME=/nonexistent", "OMP_NUM_THREADS=2"}, "passive", "-"},
      {{"OMP_WAIT_POLICY=active"}, "active", "active"},
      {{"OMP_WAIT_POLICY=passive"}, "passive", "passive"},
      {{"GOMP_SPINCOUNT=1000"}, "-", "-"},
  };
  for (const auto& c : cases) {
    const Probe probe = run_probe(c.env);
    ASSERT_GT(probe.pid, 0);
    EXPECT_EQ(probe.out, expected(c.started, c.now, probe.pid)) << (c.env.empty() ? "" : c.env.back());
  }
}

}  // namespace
