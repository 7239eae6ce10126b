#include "commands/coach_model.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/console.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/http/client.hpp"
#include "orvane/http/url.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/summarize/ollama_adapter.hpp"

namespace orvane::cli_app {

namespace {

using std::chrono::milliseconds;

// Prints a frame's progress: a new status always, a percentage when it moved on by 5
// or reached 100.
class PullProgress {
 public:
  void show(const summarize::ollama::OllamaPullFrame& frame) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::uint64_t> percent;
    if (frame.total && frame.completed && *frame.total != 0) {
      std::uint64_t product = 0;
      if (__builtin_mul_overflow(*frame.completed, std::uint64_t{100}, &product))
        product = most;
      percent = product / *frame.total;
    }
    const bool changed = !frame.status.empty() && frame.status != last_status_;
    if (!percent) {
      if (!changed) return;
      err(fmt::format("  {}\n", frame.status));
      last_status_ = frame.status;
      last_had_percent_ = false;
      return;
    }
    const std::uint64_t next = last_percent_ && *last_percent_ <= most - 5 ? *last_percent_ + 5 : most;
    if (!changed && last_had_percent_ && *percent != 100 && *percent < next) return;
    err(fmt::format("  {}: {}%\n", frame.status, *percent));
    last_status_ = frame.status;
    last_percent_ = percent;
    last_had_percent_ = true;
  }

 private:
  std::string last_status_;
  std::optional<std::uint64_t> last_percent_;
  bool last_had_percent_ = false;
};

// The probe's sample meeting: a pricing decision with its strategy and grounding.
copilot::CopilotRequest sample_request() {
  copilot::CopilotRequest request;
  request.meeting_mode = copilot::MeetingMode::Decision;
  request.goal = "Leave with a pricing decision, an owner, and a dated follow-up.";
  const std::string_view texts[] = {
      "We need to choose the enterprise price today: $120k flat or $90k plus usage.",
      "Procurement says anything above $100k needs CFO approval and adds six weeks.",
      "The remaining decision is the $90k first-year offer and who gets approval before Thursday.",
  };
  for (std::uint64_t i = 0; i < 3; ++i) {
    copilot::CopilotUtterance utterance;
    utterance.utterance_sequence = i + 1;
    utterance.revision = i + 1;
    utterance.update_kind = copilot::UpdateKind::Final;
    utterance.source = "coach.setup.probe";
    utterance.text = std::string(texts[i]);
    utterance.offset_ms = i * 10'000;
    utterance.duration_ms = 9'000;
    request.transcript.push_back(std::move(utterance));
  }
  request.session_epoch = 1;
  request.evidence_revision = 3;
  request.evidence_utterance_sequence = 3;
  request.evidence_utterance_revision = 3;
  copilot::StrategyStateDraft draft;
  draft.open_threads = {"Choose the enterprise price."};
  draft.unmet_goal_items = {"No owner or follow-up date is agreed."};
  draft.unresolved_objections = {"$120k exceeds the budget envelope."};
  draft.steer_toward = {"Close the price, owner, and date."};
  request.strategy_state = copilot::StrategyState::from_draft(draft, 3);
  request.battle_card = "Procurement needs a named owner before Thursday.";
  return request;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

CliResult<> pull_coach_model(std::string_view base, std::string_view tag, std::vector<std::string>& installed,
                             const SetupClock& clock) {
  if (ollama_tag_installed(installed, tag)) return {};
  // A server on another computer receives the meetings' text: say which one.
  if (ollama_is_local(base))
    err(fmt::format("Downloading {} for Coach. It runs on your computer, and nothing leaves your machine.\n", tag));
  else
    err(fmt::format("Downloading {} for Coach. It runs on the model server at {}, which receives what Coach reads.\n",
                    tag, base));
  PullProgress progress;
  auto pulled = local_model::pull_coach_model(base, tag, installed, clock,
                                              [&](const summarize::ollama::OllamaPullFrame& f) { progress.show(f); });
  if (!pulled) return std::unexpected(CliError(pulled.error().text()));
  return {};
}

bool probe_met_target(std::uint64_t first_response_ms, std::uint64_t complete_ms, std::uint64_t target_latency_ms) {
  const std::uint64_t limit = std::max<std::uint64_t>(target_latency_ms, 250);
  return first_response_ms <= std::min<std::uint64_t>(limit, 1500) && complete_ms <= limit;
}

CliResult<ProbeResult> probe_coach_model(std::string_view base, std::string_view tag, std::uint64_t target_latency_ms) {
  const copilot_coach::OllamaCopilotModel model(std::string(base), std::string(tag), std::chrono::seconds(120));
  if (auto warmed = model.prewarm(); !warmed)
    return std::unexpected(CliError(fmt::format("Coach could not warm {}: {}", tag, warmed.error().text())));
  // The sink runs on this thread only, while the call below runs, so the slot needs no lock.
  std::optional<std::chrono::steady_clock::time_point> first_token;
  const copilot_coach::CancelFlag cancel{false};
  const auto started = std::chrono::steady_clock::now();
  auto answered = model.stream_structured(sample_request(), cancel, [&](copilot_coach::StreamUpdate update) {
    if (!first_token && std::holds_alternative<copilot_coach::TextDelta>(update))
      first_token = std::chrono::steady_clock::now();
  });
  const auto finished = std::chrono::steady_clock::now();
  if (!answered)
    return std::unexpected(CliError(fmt::format("Coach model {} failed its response test: {}", tag, answered.error().text())));
  ProbeResult result;
  result.complete_ms = elapsed_ms(finished - started);
  result.first_response_ms = first_token ? elapsed_ms(*first_token - started) : result.complete_ms;
  result.met_target = probe_met_target(result.first_response_ms, result.complete_ms, target_latency_ms);
  return result;
}

}  // namespace orvane::cli_app
