// The coach evaluation beside the runner it drives: the built-in suite in accelerated
// mode (nine fixtures, the scripted model, the logical clock) against the same
// transcript updates pushed through a bare runner whose model answers at once, each
// awaited until the runner has settled. The ratio is the harness's own overhead.
// Then the real `pellum coach start`, against a loopback model server, following a
// generated 112 MB event log that gains nothing for 60 s: its CPU beside a process that
// only sleeps 200 ms at a time (--quick: 10 MB and 5 s).
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <string_view>
#include <thread>

#include "best_time.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/copilot_eval/loader.hpp"
#include "orvane/copilot_eval/replay.hpp"
#include "orvane/copilot_eval/scoring.hpp"
#include "orvane/copilot_eval/scripted.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace {

using namespace orvane;
using copilot::CopilotState;

class InstantModel final : public copilot_coach::CopilotModel {
 public:
  std::string provider_id() const override { return "bench"; }
  std::string model_name() const override { return "instant"; }
  std::expected<void, copilot_coach::ModelError> prewarm() const override { return {}; }
  std::expected<copilot::NudgeDraft, copilot_coach::ModelError> stream_structured(
      const copilot::CopilotRequest&, const copilot_coach::CancelFlag&,
      const copilot_coach::StreamSink&) const override {
    return copilot_eval::default_mock_draft();
  }
  copilot_coach::ProviderHealth health() const override { return {}; }
  copilot_coach::ModelLocality locality() const override { return copilot_coach::ModelLocality::LocalService; }
  std::uint64_t context_tokens() const override { return 4096; }
};

// Until the model has been called for `revision` and the runner is done with it.
void settle(const copilot_coach::CopilotRunner& runner, std::uint64_t revision) {
  for (;;) {
    const auto records = runner.latency_records();
    const bool called = std::any_of(records.begin(), records.end(), [&](const copilot_coach::LatencyRecord& r) {
      return r.evidence_revision == revision && r.model_call_us;
    });
    const auto h = runner.health();
    if (called && h.state != CopilotState::Thinking && h.in_flight_revision != revision) return;
    std::this_thread::yield();
  }
}

void bare_runner(const std::vector<copilot_eval::EvalFixture>& fixtures) {
  auto model = std::make_shared<InstantModel>();
  for (const auto& f : fixtures) {
    auto runner = copilot_coach::CopilotRunner::start_with_debounce(
        model, copilot_coach::NudgePolicy::for_mode(12'000, f.mode), std::chrono::nanoseconds::zero());
    while (runner->health().state != CopilotState::Listening) std::this_thread::yield();
    std::map<std::uint64_t, copilot::CopilotUtterance> window;
    for (const auto& u : copilot_eval::build_timeline(f)) {
      copilot::CopilotUtterance line;
      line.utterance_sequence = u.utterance_sequence;
      line.revision = u.revision;
      line.update_kind = u.update_kind;
      line.text = u.text;
      window[u.utterance_sequence] = line;
      copilot::CopilotRequest r;
      for (const auto& [seq, l] : window) r.transcript.push_back(l);
      r.goal = f.goal;
      r.meeting_mode = f.mode;
      r.session_epoch = runner->session_epoch();
      r.evidence_revision = u.sequence;
      r.evidence_utterance_sequence = u.utterance_sequence;
      r.evidence_utterance_revision = u.revision;
      r.update_kind = u.update_kind;
      copilot_coach::EvidenceTiming timing;
      timing.session_epoch = r.session_epoch;
      timing.utterance_sequence = u.utterance_sequence;
      timing.utterance_revision = u.revision;
      timing.origin_at = timing.first_mark_at = timing.second_mark_at = std::chrono::steady_clock::now();
      timing.submitted_at = timing.origin_at;
      (void)runner->submit(std::move(r), timing);
      settle(*runner, u.sequence);
      while (runner->try_recv()) {
      }
    }
    runner->stop();
  }
}

namespace fs = std::filesystem;

// Lists the coach's model, warms it and answers any chat with nothing to say: the idle
// session never asks, but its start probes the server.
class OllamaStub {
 public:
  OllamaStub() {
    server_.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[{"name":"qwen3.5:4b","size":1}]})", "application/json");
    });
    server_.Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"done":true,"response":""})", "application/json");
    });
    server_.Post("/api/chat", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"message":{"role":"assistant","content":""},"done":true})", "application/x-ndjson");
    });
    http_.start();
  }
  ~OllamaStub() { http_.stop(); }
  std::string url() const { return http_.url(); }

 private:
  orvane::test_support::LoopbackServer http_;
  httplib::Server& server_ = http_.server();
};

// `events.jsonl` of about `bytes`, finished sentences numbered from 1, and its sidecar.
std::uint64_t write_event_log(const fs::path& data, std::uint64_t bytes) {
  std::ofstream out(data / "events.jsonl", std::ios::binary);
  events::EventEnvelope envelope;
  envelope.timestamp = base::timefmt::to_local(base::timefmt::Clock::now() - std::chrono::hours(24));
  events::LiveUtteranceFinal final;
  final.source = "recording-sidecar";
  final.transcript_path = (data / "live.jsonl").string();
  std::uint64_t written = 0;
  while (written < bytes) {
    ++envelope.seq;
    final.line = envelope.seq;
    final.offset_ms = envelope.seq * 2'000;
    final.duration_ms = 1'800;
    final.text = fmt::format("Sentence {} of an older meeting, long since transcribed and coached.", envelope.seq);
    envelope.event = final;
    const std::string line = events::event_line(envelope) + "\n";
    out << line;
    written += line.size();
  }
  std::ofstream(data / "events.seq", std::ios::binary) << envelope.seq << "\n";
  return envelope.seq;
}

// User and system time of `pid` and all its threads, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name may hold spaces; the fields counted here come after its ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) {
      stime = std::stoul(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// `pellum coach start` in the home at `root`, its standard error in `err` (read end).
pid_t start_coach(const fs::path& root, const std::string& ollama, int& err) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("ORVANE_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("ORVANE_HOME", (root / "data").c_str(), 1);
    ::setenv("ORVANE_CONFIG_PATH", (root / "config.toml").c_str(), 1);
    ::setenv("OLLAMA_HOST", ollama.c_str(), 1);
    ::unsetenv("SPDLOG_LEVEL");
    ::execl(PELLUM_BINARY, "pellum", "coach", "start", "--goal", "close the deal", "--surface", "stdout",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  err = pipe_fds[0];
  return pid;
}

// Reads `fd` until `needle` shows up (true), it closes or 60 s pass.
bool wait_for(int fd, std::string& seen, std::string_view needle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return seen.find(needle) != std::string::npos;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return pid;
}

void end(pid_t pid, int sig) {
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Whether the idle session kept within its goal; false too when it did not start.
bool idle_coach(bool quick) {
  const orvane::test_support::TempDir home;
  const fs::path root = home.path();
  fs::create_directories(root / "data");
  const std::uint64_t bytes = quick ? 10ull << 20 : 112ull << 20;
  const std::uint64_t lines = write_event_log(root / "data", bytes);
  OllamaStub stub;
  int err = -1;
  const pid_t coach = start_coach(root, stub.url(), err);
  std::string seen;
  if (coach < 0 || !wait_for(err, seen, "Press Ctrl-C or run `pellum coach stop` to stop.\n")) {
    std::fprintf(stderr, "coach start did not come up:\n%s\n", seen.c_str());
    if (coach > 0) end(coach, SIGKILL);
    return false;
  }
  const pid_t sleeper = start_sleeper();
  const auto idle = quick ? std::chrono::seconds(5) : std::chrono::seconds(60);
  const double coach_before = cpu_seconds(coach), sleeper_before = cpu_seconds(sleeper);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(idle);
  const double coach_cpu = cpu_seconds(coach) - coach_before, sleeper_cpu = cpu_seconds(sleeper) - sleeper_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  end(sleeper, SIGKILL);
  end(coach, SIGINT);
  ::close(err);
  fmt::print("event log: {} MiB, {} lines, nothing new for {:.0f} s\n", bytes >> 20, lines,
             wall);
  fmt::print("a loop that only sleeps 200 ms: {:.3f} s of CPU, {:.3f} % of a core\n", sleeper_cpu,
             100.0 * sleeper_cpu / wall);
  fmt::print("coach start following the event log, idle: {:.3f} s of CPU, {:.3f} % of a core (goal: ≤ 1 %)\n",
             coach_cpu, 100.0 * coach_cpu / wall);
  return 100.0 * coach_cpu / wall <= 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  auto fixtures = copilot_eval::load_builtin_fixtures();
  if (!fixtures) {
    std::fprintf(stderr, "%s\n", fixtures.error().text().c_str());
    return 1;
  }
  bool passed = true;
  const double eval_ms = bench::best_ms(3, [&] {
    auto report = copilot_eval::run_suite(*fixtures, copilot_eval::EvalMode::Accelerated);
    passed = passed && report && report->summary.baseline_passed;
  });
  const double bare_ms = bench::best_ms(3, [&] { bare_runner(*fixtures); });
  fmt::print("built-in suite, accelerated: {:.1f} ms (baseline {})\n", eval_ms, passed ? "PASS" : "FAIL");
  fmt::print("bare runner, same updates: {:.1f} ms\n", bare_ms);
  const bool idle_within = idle_coach(quick);
  fmt::print(
      "coach eval built-in suite (accelerated): {:.3f} s, ratio {:.2f} to a bare runner (goal: ≤ 5 s; ratio ≤ 2)\n",
      eval_ms / 1000.0, bare_ms > 0 ? eval_ms / bare_ms : 0.0);
  return passed && idle_within ? 0 : 1;
}
