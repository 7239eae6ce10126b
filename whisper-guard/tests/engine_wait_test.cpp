// Every program that links ggml starts OpenMP with the passive waiting policy on a machine
// with no idle processors to spare, unless the user chose the waiting; the programs it
// starts inherit the user's environment as it was.
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../src/engine_wait.hpp"

namespace {

struct Probe {
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Runs the probe with exactly `env` on one processor, where no thread of its engine
// finds an idle one; OpenMP's report of its settings goes to `err`.
Probe run_probe(const std::vector<std::string>& env) {
  int out[2];
  int err[2];
  if (pipe(out) != 0) return {};
  if (pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char program[] = PELLUM_ENGINE_WAIT_PROBE;
  char* argv[] = {program, nullptr};
  cpu_set_t mine;
  CPU_ZERO(&mine);
  const bool pinned = sched_getaffinity(0, sizeof mine, &mine) == 0;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &one);
      break;
    }
  // The child inherits this thread's affinity; the thread gets its own back at once.
  if (pinned) sched_setaffinity(0, sizeof one, &one);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pinned) sched_setaffinity(0, sizeof mine, &mine);
  close(out[1]);
  close(err[1]);
  Probe probe;
  if (rc == 0) {
    // OpenMP's report is a few hundred bytes: it fits the pipe while stdout is read.
    probe.out = drain(out[0]);
    probe.err = drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  close(err[0]);
  return probe;
}

// One setting from OpenMP's verbose report, e.g. "  GOMP_SPINCOUNT = '300000'".
std::string reported(const std::string& report, const std::string& name) {
  const auto at = report.find("  " + name + " = '");
  if (at == std::string::npos) return "(not reported)";
  const auto from = at + name.size() + 6;
  return report.substr(from, report.find('\'', from) - from);
}

TEST(EngineWait, PassiveUnlessTheUserChoseTheWaiting) {
  struct Case {
    std::vector<std::string> env;
    std::string policy;     // what OpenMP settled on at load
    std::string spincount;  // 0: a waiting thread sleeps at once
    std::string children;   // what the programs it starts inherit
  } const cases[] = {
      {{}, "PASSIVE", "0", "-"},
      // Other OpenMP settings of the user's stay, and the waiting is still passive.
      {{"OMP_NUM_THREADS=2"}, "PASSIVE", "0", "-"},
      {{"OMP_WAIT_POLICY=active"}, "ACTIVE", "30000000000", "active"},
      {{"OMP_WAIT_POLICY=passive"}, "PASSIVE", "0", "passive"},
      {{"GOMP_SPINCOUNT=1000"}, "PASSIVE", "1000", "-"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("HOME=/nonexistent");
    env.push_back("OMP_DISPLAY_ENV=verbose");
    const Probe probe = run_probe(env);
    const std::string label = c.env.empty() ? "(no setting)" : c.env.front();
    EXPECT_EQ(reported(probe.err, "OMP_WAIT_POLICY"), c.policy) << label;
    EXPECT_EQ(reported(probe.err, "GOMP_SPINCOUNT"), c.spincount) << label;
    EXPECT_EQ(probe.out, "children " + c.children + "\n") << label;
  }
}

// The engine keeps OpenMP's own short spin only where its threads find idle processors
// now and over the last minute; `running` counts the starting program itself.
TEST(EngineWait, SpinsOnlyWhereTheEngineFindsIdleProcessors) {
  using orvane::whisper_guard::engine_wait::may_spin;
  struct Case {
    double load1;
    long running, allowed;
    bool spin;
  } const cases[] = {
      {0.3, 1, 16, true},    // an idle machine
      {7.9, 8, 16, true},    // eight engine threads still fit beside seven busy ones
      {8.5, 1, 16, false},   // the load only paused: the minute's average is too high
      {0.3, 10, 16, false},  // busy now, though the minute was quiet
      {0.0, 17, 16, false},  // one busy thread per processor
      {0.5, 2, 4, false},    // four threads beside one running task do not fit in four
      {0.0, 1, 4, true},
      {0.0, 1, 1, false},    // one processor: one thread meets no barrier to wait at
      {0.0, 0, 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_spin(c.load1, c.running, c.allowed), c.spin)
        << c.load1 << " load, " << c.running << " running, " << c.allowed << " allowed";
}

}  // namespace
