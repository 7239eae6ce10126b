// Every program that links ggml starts OpenMP with the passive waiting policy on a machine
// with no idle processors to spare, unless the user chose the waiting; the programs it
// starts inherit the user's environment as it was. Each decode then settles the wait of
// the decoder's threads again, from the load it finds.
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/test_support/env.hpp"
#include "orvane/whisper_guard/engine_wait.hpp"
#include "whisper_test_model.hpp"

extern char** environ;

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
// now and lately; `running` counts the starting program itself.
TEST(EngineWait, SpinsOnlyWhereTheEngineFindsIdleProcessors) {
  using orvane::whisper_guard::engine_wait::may_spin;
  struct Case {
    double recent;
    long running, allowed;
    bool spin;
  } const cases[] = {
      {0.3, 1, 16, true},                        // an idle machine
      {7.9, 8, 16, true},                        // eight engine threads still fit beside seven busy ones
      {8.5, 1, 16, false},                       // the load only paused: it kept too many processors busy lately
      {0.3, 10, 16, false},                      // busy now, though it was quiet lately
      {0.0, 17, 16, false},                      // one busy thread per processor
      {0.5, 2, 4, false},                        // four threads beside one running task do not fit in four
      {0.0, 1, 4, true},    {0.0, 1, 1, false},  // one processor: one thread meets no barrier to wait at
      {0.0, 0, 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_spin(c.recent, c.running, c.allowed), c.spin)
        << c.recent << " busy lately, " << c.running << " running, " << c.allowed << " allowed";
}

namespace ew = orvane::whisper_guard::engine_wait;

// The load a decode finds, in place of the machine's, for one test.
class FakeLoad {
 public:
  FakeLoad() {
    ew::testing::load_reader() = [this] { return load; };
  }
  ~FakeLoad() { ew::testing::load_reader() = nullptr; }
  FakeLoad(const FakeLoad&) = delete;
  FakeLoad& operator=(const FakeLoad&) = delete;

  std::optional<ew::Load> load;
};

constexpr ew::Load idle{.recent = 0.2, .running = 1, .allowed = 16};
constexpr ew::Load busy{.recent = 16.0, .running = 17, .allowed = 16};

TEST(EngineWait, EachDecodeSettlesTheWaitFromTheLoadItFinds) {
  FakeLoad machine;
  struct Step {
    const char* what;
    std::optional<ew::Load> load;
    ew::Wait wait;
  } const steps[] = {
      {"idle", idle, ew::Wait::spin},
      {"load arrives", busy, ew::Wait::passive},
      {"load leaves", idle, ew::Wait::spin},
      {"the load cannot be read", std::nullopt, ew::Wait::passive},
  };
  for (const auto& step : steps) {
    machine.load = step.load;
    EXPECT_EQ(ew::settle_for_decode(), step.wait) << step.what;
    EXPECT_EQ(ew::current(), step.wait) << step.what;
  }
}

// A decode runs on no more threads than find a free processor (busy now, or kept busy
// lately, by others), at least one, and never more than it asked for; those may spin.
TEST(EngineWait, ADecodeTakesOnlyTheFreeProcessors) {
  FakeLoad machine;
  struct Step {
    const char* what;
    std::optional<ew::Load> load;
    int wanted, threads;
    ew::Wait wait;
  } const steps[] = {
      {"idle", idle, 8, 8, ew::Wait::spin},
      {"one busy thread per processor", busy, 8, 1, ew::Wait::passive},
      {"ten busy lately", ew::Load{.recent = 10.0, .running = 2, .allowed = 16}, 8, 6, ew::Wait::spin},
      {"twelve running now", ew::Load{.recent = 0.5, .running = 13, .allowed = 16}, 8, 4, ew::Wait::spin},
      {"asked for fewer", idle, 2, 2, ew::Wait::spin},
      {"asked for one", busy, 1, 1, ew::Wait::passive},
      {"the load cannot be read", std::nullopt, 8, 8, ew::Wait::passive},
  };
  for (const auto& step : steps) {
    machine.load = step.load;
    EXPECT_EQ(ew::settle_for_decode(), step.wait) << step.what;
    EXPECT_EQ(ew::threads_for_decode(step.wanted), step.threads) << step.what;
  }
}

// Set straight in the environment: the program's getenv answers OMP_WAIT_POLICY itself
// when the user did not, so a guard that saves and restores through getenv would keep
// that answer as the user's.
bool in_environment(const char* name) {
  const std::size_t n = std::strlen(name);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return true;
  return false;
}

TEST(EngineWait, TheUsersOwnSettingGovernsEveryDecode) {
  if (in_environment("OMP_WAIT_POLICY") || in_environment("GOMP_SPINCOUNT"))
    GTEST_SKIP() << "the test's environment chose the waiting itself";
  FakeLoad machine;
  machine.load = idle;
  const std::pair<const char*, const char*> settings[] = {{"OMP_WAIT_POLICY", "active"}, {"GOMP_SPINCOUNT", "1000"}};
  for (const auto& [name, value] : settings) {
    setenv(name, value, 1);
    EXPECT_EQ(ew::settle_for_decode(), ew::Wait::user) << name;
    unsetenv(name);
    EXPECT_EQ(ew::settle_for_decode(), ew::Wait::spin) << name;
  }
}

// This process's own threads are not someone else's load: the test's process, doing
// nothing else, finds at least itself running and no more processors than it may use.
TEST(EngineWait, TheLoadReadLeavesThisProcessOut) {
  const auto load = ew::read_load();
  ASSERT_TRUE(load.has_value());
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(load->allowed, CPU_COUNT(&set));
  EXPECT_GE(load->running, 1);
  EXPECT_GE(load->recent, 0.0);
}

struct ContextFree {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};

// A decode after load arrives waits passively at every barrier of the engine's threads,
// one on an idle machine spins, and both decode the same tokens: the barrier is sound
// either way.
TEST(EngineWait, ADecodeAfterLoadArrivesWaitsPassively) {
  orvane::test_support::TempDir dir;
  const auto model = dir / "model.bin";
  auto made = orvane::test_support::make_whisper_test_model(model, {.preset = "test", .text_ctx = 16});
  ASSERT_TRUE(made.has_value()) << made.error();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  std::unique_ptr<whisper_context, ContextFree> ctx(whisper_init_from_file_with_params(model.c_str(), cp));
  ASSERT_NE(ctx, nullptr);
  std::vector<float> audio(WHISPER_SAMPLE_RATE);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / WHISPER_SAMPLE_RATE));

  FakeLoad machine;
  auto decode = [&](const ew::Load& load) {
    machine.load = load;
    ew::settle_for_decode();
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = 3;  // more than one, or ggml opens no parallel region
    p.language = "en";
    p.no_context = true;
    p.temperature_inc = 0.0f;
    p.print_progress = p.print_realtime = p.print_special = p.print_timestamps = false;
    EXPECT_EQ(whisper_full(ctx.get(), p, audio.data(), static_cast<int>(audio.size())), 0);
    std::vector<whisper_token> tokens;
    for (int s = 0; s < whisper_full_n_segments(ctx.get()); ++s)
      for (int t = 0; t < whisper_full_n_tokens(ctx.get(), s); ++t) tokens.push_back(whisper_full_get_token_id(ctx.get(), s, t));
    return tokens;
  };

  const auto spun_before = ew::testing::regions(ew::Wait::spin);
  const auto slept_before = ew::testing::regions(ew::Wait::passive);
  const auto on_idle = decode(idle);
  const auto spun = ew::testing::regions(ew::Wait::spin);
  EXPECT_GT(spun, spun_before);
  EXPECT_EQ(ew::testing::regions(ew::Wait::passive), slept_before);

  const auto under_load = decode(busy);
  EXPECT_EQ(ew::testing::regions(ew::Wait::spin), spun) << "a region of the decode after load arrived spun";
  EXPECT_GT(ew::testing::regions(ew::Wait::passive), slept_before);
  EXPECT_EQ(under_load, on_idle);
}

}  // namespace
