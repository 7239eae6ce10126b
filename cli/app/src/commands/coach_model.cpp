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

constexpr std::string_view default_base = "http://127.0.0.1:11434";
constexpr milliseconds relist_every{500};
constexpr milliseconds relist_for{5000};
constexpr std::size_t error_body_limit = 10 * 1024 * 1024;
constexpr std::size_t pull_body_limit = 256 * 1024 * 1024;

// The tag without one trailing ":latest", for the case-blind comparison.
std::string_view without_latest(std::string_view tag) {
  constexpr std::string_view latest = ":latest";
  if (tag.ends_with(latest)) tag.remove_suffix(latest.size());
  return tag;
}

std::string interrupted_text() {
  return "Coach's download was interrupted. Check your internet connection, then run `pellum coach setup` again";
}

std::string request_failed_text(std::string_view tag) {
  return fmt::format("Coach could not download {}. Check your internet connection, then run `pellum coach setup` again",
                     tag);
}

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

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

SetupClock SetupClock::real() {
  return {[] { return std::chrono::steady_clock::now(); }, [](milliseconds wait) { std::this_thread::sleep_for(wait); }};
}

std::string ollama_base_url() {
  std::string base(default_base);
  if (const char* host = std::getenv("OLLAMA_HOST"); host && base::text::valid_utf8(host)) {
    const std::string_view trimmed = base::text::trim_white_space(host);
    if (!trimmed.empty()) base = std::string(trimmed);
  }
  // "/" is one byte that never occurs inside a multi-byte character.
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool ollama_is_local(std::string_view base) { return http::loopback_url(base); }

bool ollama_tag_installed(const std::vector<std::string>& installed, std::string_view tag) {
  const std::string_view wanted = base::text::trim_raw(tag);
  return std::any_of(installed.begin(), installed.end(), [&](const std::string& entry) {
    const std::string_view have = base::text::trim_raw(entry);
    return have == wanted || base::text::equals_ignore_ascii_case(without_latest(have), without_latest(wanted));
  });
}

CliResult<> pull_coach_model(std::string_view base, std::string_view tag, std::vector<std::string>& installed,
                             const SetupClock& clock) {
  if (ollama_tag_installed(installed, tag)) return {};
  // A server on another computer receives the meetings' text: say which one.
  if (ollama_is_local(base))
    err(fmt::format("Downloading {} for Coach. It runs on your computer, and nothing leaves your machine.\n", tag));
  else
    err(fmt::format("Downloading {} for Coach. It runs on the model server at {}, which receives what Coach reads.\n",
                    tag, base));

  const nlohmann::ordered_json body = {{"name", std::string(tag)}, {"stream", true}};
  PullProgress progress;
  bool succeeded = false;
  std::optional<std::string> failure;
  http::LineStream stream;
  stream.on_line = [&](std::string_view line) {
    if (base::text::trim_raw(line).empty()) return true;
    auto frame = json::read<summarize::ollama::OllamaPullFrame>(line);
    if (!frame) {
      spdlog::debug("Coach received invalid Ollama download progress (error: {}, line: {})", frame.error().text(), line);
      failure = fmt::format("Coach received an invalid response while downloading {}", tag);
      return false;
    }
    if (frame->error && !base::text::trim_raw(*frame->error).empty()) {
      spdlog::debug("Ollama rejected the Coach model download (error: {})", *frame->error);
      failure = fmt::format("Coach could not download {}: {}", tag, *frame->error);
      return false;
    }
    progress.show(*frame);
    if (frame->status.size() == 7 && base::text::equals_ignore_ascii_case(frame->status, "success")) succeeded = true;
    return true;
  };
  // No time limit (0 is none to libcurl): a model of many gigabytes takes its time. The
  // frames of even the largest download stay far below the byte cap, which bounds an
  // error answer read whole.
  const http::Limits limits{milliseconds(0), pull_body_limit};
  auto answer = http::post_lines(fmt::format("{}/api/pull", base), {{"Content-Type", "application/json"}}, body.dump(),
                                 limits, stream);
  if (!answer) {
    spdlog::debug("Coach model download request failed (error: {})", answer.error().text());
    return std::unexpected(CliError(request_failed_text(tag)));
  }
  if (answer->status >= 400) {
    const std::string text = answer->body_failure ? std::string() : answer->body.substr(0, error_body_limit);
    spdlog::debug("Coach model download failed (status: {}, body: {})", answer->status, text);
    return std::unexpected(CliError(request_failed_text(tag)));
  }
  if (failure) return std::unexpected(CliError(std::move(*failure)));
  if (answer->body_failure) {
    spdlog::debug("Coach model download stream ended unexpectedly (error: {})", answer->body_failure->text());
    return std::unexpected(CliError(interrupted_text()));
  }
  if (!succeeded)
    return std::unexpected(
        CliError(fmt::format("Coach's download ended before {} was ready. Run `pellum coach setup` again", tag)));

  const auto deadline = clock.now() + relist_for;
  for (;;) {
    if (auto listed = ollama_list_tags(base)) {
      installed = std::move(*listed);
      break;
    }
    if (clock.now() >= deadline)
      return std::unexpected(CliError(fmt::format(
          "Coach downloaded {}, but its private AI stopped responding. Open Ollama, then run `pellum coach setup` again",
          tag)));
    clock.sleep(relist_every);
  }
  if (ollama_tag_installed(installed, tag)) return {};
  return std::unexpected(CliError(fmt::format(
      "Coach could not find {} after downloading it. Open Ollama, then run `pellum coach setup` again", tag)));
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
  result.complete_ms = whole_ms(finished - started);
  result.first_response_ms = first_token ? whole_ms(*first_token - started) : result.complete_ms;
  result.met_target = probe_met_target(result.first_response_ms, result.complete_ms, target_latency_ms);
  return result;
}

}  // namespace orvane::cli_app
