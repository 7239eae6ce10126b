// The coach runner's part of the coach bench. (1) 10,000 rounds, each a final submitted
// and its nudge received, through a runner whose model answers at once, beside the same
// hand-off through one bare bounded queue and one thread (there and back): the runner's
// cost on top of the queueing it is built from. (2) While the model blocks a call, the
// p99 of the caller's `submit`, `health` and `try_recv`, which must never wait on it
// (goal: under 1 ms each).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "copilot_bench.hpp"
#include "orvane/copilot_coach/bounded_queue.hpp"
#include "orvane/copilot_coach/runner.hpp"

namespace orvane::bench {

namespace {

using namespace copilot_coach;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 10'000;

// Answers every call at once; with `hold`, blocks each call until `release`, whatever
// its cancel flag says, so the caller's operations meet a lane that is busy.
class BenchModel final : public CopilotModel {
 public:
  std::string provider_id() const override { return "bench"; }
  std::string model_name() const override { return "instant"; }
  std::expected<void, ModelError> prewarm() const override { return {}; }
  std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest&, const CancelFlag&,
                                                                   const StreamSink&) const override {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    return copilot::NudgeDraft{copilot::NudgeKind::Ask, "Who signs off?", "decision"};
  }
  ProviderHealth health() const override { return {}; }
  ModelLocality locality() const override { return ModelLocality::LocalService; }
  std::uint64_t context_tokens() const override { return 8192; }

  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  void wait_calls(int n) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int calls_ = 0;
  bool hold_ = false;
};

copilot::CopilotRequest final_evidence(std::uint64_t epoch, std::uint64_t revision) {
  copilot::CopilotRequest r;
  r.session_epoch = epoch;
  r.evidence_revision = revision;
  r.evidence_utterance_sequence = revision;
  r.update_kind = copilot::UpdateKind::Final;
  copilot::CopilotUtterance u;
  u.utterance_sequence = revision;
  u.text = "what would it take to sign this quarter";
  r.transcript.push_back(u);
  return r;
}

struct Spread {
  double p50_us = 0;
  double p99_us = 0;
};

Spread spread(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

double micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

std::unique_ptr<CopilotRunner> start(std::shared_ptr<BenchModel> model) {
  auto runner =
      CopilotRunner::start_with_debounce(model, NudgePolicy::for_mode(12000, copilot::MeetingMode::Generic), 0ns);
  // Out of `Arming` before the first round is timed.
  while (runner->health().state == copilot::CopilotState::Arming) std::this_thread::sleep_for(1ms);
  return runner;
}

Spread runner_rounds() {
  auto model = std::make_shared<BenchModel>();
  auto runner = start(model);
  std::vector<double> us;
  us.reserve(rounds);
  for (int i = 1; i <= rounds; ++i) {
    auto begin = Clock::now();
    runner->submit(final_evidence(runner->session_epoch(), static_cast<std::uint64_t>(i)));
    bool answered = false;
    while (!answered) {
      auto event = runner->recv_timeout(10s);
      if (!event) break;
      if (const auto* shown = std::get_if<runner_event::NudgeShown>(&*event))
        answered = shown->nudge.evidence_revision == static_cast<std::uint64_t>(i);
    }
    us.push_back(micros(begin, Clock::now()));
  }
  return spread(std::move(us));
}

// The same hand-off with nothing but the queue: a number there and back.
Spread bare_rounds() {
  BoundedQueue<std::uint64_t> there(32), back(256);
  std::thread echo([&] {
    while (auto n = there.recv()) (void)back.try_send(*n);
  });
  std::vector<double> us;
  us.reserve(rounds);
  for (int i = 1; i <= rounds; ++i) {
    auto begin = Clock::now();
    (void)there.try_send(static_cast<std::uint64_t>(i));
    while (true) {
      auto n = back.recv_for(10s);
      if (!n || *n == static_cast<std::uint64_t>(i)) break;
    }
    us.push_back(micros(begin, Clock::now()));
  }
  there.close();
  echo.join();
  return spread(std::move(us));
}

struct BlockedCalls {
  Spread submit, health, try_recv;
};

BlockedCalls while_model_blocks() {
  auto model = std::make_shared<BenchModel>();
  auto runner = start(model);
  model->hold();
  runner->submit(final_evidence(runner->session_epoch(), 1));
  model->wait_calls(1);
  std::vector<double> submit, health, recv;
  for (int i = 2; i <= rounds + 1; ++i) {
    auto a = Clock::now();
    runner->submit(final_evidence(runner->session_epoch(), static_cast<std::uint64_t>(i)));
    auto b = Clock::now();
    (void)runner->health();
    auto c = Clock::now();
    (void)runner->try_recv();
    auto d = Clock::now();
    submit.push_back(micros(a, b));
    health.push_back(micros(b, c));
    recv.push_back(micros(c, d));
  }
  model->release();
  runner->stop();
  return {spread(std::move(submit)), spread(std::move(health)), spread(std::move(recv))};
}

}  // namespace

void run_runner_bench() {
  Spread bare = bare_rounds();
  Spread through = runner_rounds();
  fmt::print("runner rounds ({} finals, instant model): p50 {:.1f} us, p99 {:.1f} us; bare queue and thread: "
             "p50 {:.1f} us, p99 {:.1f} us\n",
             rounds, through.p50_us, through.p99_us, bare.p50_us, bare.p99_us);
  BlockedCalls blocked = while_model_blocks();
  fmt::print("runner calls while the model blocks (p50/p99): submit {:.1f}/{:.1f} us, health {:.1f}/{:.1f} us, "
             "try_recv {:.1f}/{:.1f} us\n",
             blocked.submit.p50_us, blocked.submit.p99_us, blocked.health.p50_us, blocked.health.p99_us,
             blocked.try_recv.p50_us, blocked.try_recv.p99_us);
  double worst = std::max({blocked.submit.p99_us, blocked.health.p99_us, blocked.try_recv.p99_us});
  fmt::print("runner p99 caller operation while the model blocks: {:.3f} ms (goal: under 1 ms)\n", worst / 1000.0);
}

}  // namespace orvane::bench
