#include "commands/transcript.hpp"

#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_client.hpp"
#include "orvane/copilot/relay_draft.hpp"

namespace orvane::cli_app {

namespace {

namespace lt = live::live_transcript;
using Json = nlohmann::ordered_json;

using copilot::RelayDraftState;

// How long `--include-current` listens to the relay, and the quiet after the last
// frame that means the burst of the replay is over.
constexpr auto relay_poll_deadline = std::chrono::milliseconds(350);
constexpr auto relay_quiet_after = std::chrono::milliseconds(40);
constexpr auto relay_poll_sleep = std::chrono::milliseconds(5);

// An unsigned decimal number with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

CliResult<std::vector<lt::TranscriptLine>> read_lines(const TranscriptSince& since) {
  auto lines = std::holds_alternative<SinceLine>(since)
                   ? lt::read_since_line(std::get<SinceLine>(since).after)
                   : lt::read_since_duration(std::get<SinceWindow>(since).window_ms);
  if (!lines) return std::unexpected(CliError::from_core(lines.error()));
  return std::move(*lines);
}

CliResult<> print_lines(const std::vector<lt::TranscriptLine>& lines, bool json) {
  std::string text;
  for (const auto& line : lines) text += json ? json::write(line).dump() + "\n" : transcript_text_line(line);
  return out(text);
}

void print_status_text(const lt::LiveSessionStatus& status) {
  if (status.active) {
    err(fmt::format("Live transcript: ACTIVE{} (PID: {})\n",
                    status.source == lt::LiveSource::RecordingSidecar ? " (from recording)" : "",
                    status.pid.value_or(0)));
  } else if (status.recording_sidecar_disabled) {
    err("Live transcript: off for this recording (live_transcript.recording_sidecar = false)\n"
        "  The transcript is written after the recording stops.\n");
  } else {
    err("Live transcript: inactive\n");
  }
  err(fmt::format("  Lines: {}\n  Duration: {:.0f}s\n", status.line_count, status.duration_secs));
  if (status.diagnostic && !status.recording_sidecar_disabled)
    err(fmt::format("  Diagnostic: {}\n", *status.diagnostic));
  if (status.transcript_path) err(fmt::format("  File: {}\n", *status.transcript_path));
}

struct CurrentSpeech {
  std::optional<copilot::RelayDraft> draft;
  RelayDraftState state = RelayDraftState::None;
  bool gap = false;
  Json relay = nullptr;  // the attachment, once the relay was reached
  std::optional<std::string> error;
  bool active = false;
};

Json attachment_json(const copilot::relay::CaptureRelayClient& client) {
  Json j;
  j["session_id"] = client.discovery().session_id;
  j["owner_pid"] = client.discovery().owner_pid;
  j["evidence_mode"] = json::enum_form(client.discovery().evidence_mode);
  j["cursor"] = json::write(client.cursor());
  return j;
}

// The frames of one short poll: until the deadline, or once a burst has gone quiet.
std::expected<std::vector<copilot::RelayFrame>, copilot::CaptureRelayError> poll_relay(
    copilot::relay::CaptureRelayClient& client) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + relay_poll_deadline;
  std::optional<Steady::time_point> last;
  std::vector<copilot::RelayFrame> frames;
  for (;;) {
    auto got = client.try_recv();
    if (!got) return std::unexpected(got.error());
    if (*got) {
      frames.push_back(std::move(**got));
      last = Steady::now();
      continue;
    }
    const auto now = Steady::now();
    if ((last && now - *last >= relay_quiet_after) || now >= deadline) return frames;
    std::this_thread::sleep_for(relay_poll_sleep);
  }
}

// No relay and no session: nothing is being said, and that is no error. A relay that
// cannot be reached or read is reported inside the output.
CurrentSpeech current_speech(const lt::LiveSessionStatus& status) {
  CurrentSpeech speech;
  speech.active = status.active;
  auto client = copilot::relay::CaptureRelayClient::connect({});
  if (!client) {
    if (std::holds_alternative<copilot::CaptureRelayError::NotFound>(client.error().value) && !status.active)
      return speech;
    speech.state = RelayDraftState::Unavailable;
    speech.error = client.error().text();
    return speech;
  }
  speech.active = true;
  auto frames = poll_relay(*client);
  speech.relay = attachment_json(*client);
  if (!frames) {
    speech.state = RelayDraftState::Unavailable;
    speech.error = frames.error().text();
    return speech;
  }
  auto reduced = copilot::relay::reduce_relay_draft(*frames, client->discovery().evidence_mode,
                                                    base::timefmt::Clock::now());
  speech.draft = std::move(reduced.draft);
  speech.state = reduced.state;
  speech.gap = reduced.transcript_gap;
  return speech;
}

CliResult<> print_with_current(const std::vector<lt::TranscriptLine>& lines, bool json) {
  const auto status = lt::session_status();
  const auto speech = current_speech(status);
  if (json) {
    Json finals = Json::array();
    for (const auto& line : lines) finals.push_back(json::write(line));
    Json doc;
    doc["schema_version"] = 1;
    doc["active"] = speech.active;
    doc["finals"] = std::move(finals);
    doc["current_draft"] = speech.draft ? Json(json::write(*speech.draft)) : Json(nullptr);
    doc["draft_state"] = json::enum_form(speech.state);
    doc["capture_relay"] = speech.relay;
    doc["transcript_status"] = live_status_json(status);
    if (speech.error) doc["capture_relay_error"] = *speech.error;
    doc["gap"] = speech.gap;
    return out_json(doc);
  }
  if (auto printed = print_lines(lines, false); !printed) return printed;
  if (speech.draft) return out(fmt::format("[current speech, provisional] {}\n", speech.draft->text));
  if (status.recording_sidecar_disabled)
    return out("[live transcript off for this recording: live_transcript.recording_sidecar = false; the transcript "
               "is written after stop]\n");
  if (speech.active && speech.state != RelayDraftState::None)
    return out(fmt::format("[current speech: {}]\n", copilot::relay_draft_state_text(speech.state)));
  return {};
}

}  // namespace

CliResult<TranscriptSince> parse_transcript_since(const std::optional<std::string>& since) {
  if (!since) return SinceLine{};
  const std::string_view text = *since;
  if (text.ends_with('m') || text.ends_with('s')) {
    const auto amount = parse_count(text.substr(0, text.size() - 1));
    if (!amount) return std::unexpected(CliError(fmt::format("invalid duration: {}", text)));
    const std::uint64_t unit = text.ends_with('m') ? 60'000 : 1'000;
    if (*amount > std::numeric_limits<std::uint64_t>::max() / unit)
      return std::unexpected(CliError(fmt::format("duration too large: {}", text)));
    return SinceWindow{*amount * unit};
  }
  if (auto after = parse_count(text)) return SinceLine{*after};
  return std::unexpected(CliError(
      fmt::format("invalid --since value: '{}'. Use a line number (42) or duration (5m, 30s)", text)));
}

Json live_status_json(const lt::LiveSessionStatus& status) {
  Json j;
  j["active"] = status.active;
  j["pid"] = status.pid ? Json(*status.pid) : Json(nullptr);
  j["line_count"] = status.line_count;
  j["duration_secs"] = status.duration_secs;
  if (status.latest_final_age_secs) j["latest_final_age_secs"] = *status.latest_final_age_secs;
  if (status.session_id) j["session_id"] = *status.session_id;
  j["jsonl_path"] = status.transcript_path ? Json(*status.transcript_path) : Json(nullptr);
  if (status.source) j["source"] = lt::live_source_name(*status.source);
  if (status.diagnostic) j["diagnostic"] = *status.diagnostic;
  if (status.recording_sidecar_disabled) j["disabled"] = "recording-sidecar-config";
  return j;
}

std::string transcript_text_line(const lt::TranscriptLine& line) {
  return fmt::format("[{:02}:{:02}:{:02}] [{}] {}\n", line.ts.hour, line.ts.minute, line.ts.second,
                     line.speaker.value_or("?"), line.text);
}

CliResult<> cmd_transcript(const cli_tree::Transcript& options) {
  // Only the exact lower-case name selects JSON.
  const bool json = options.format == "json";
  if (options.status) {
    const auto status = lt::session_status();
    if (json) return out_json(live_status_json(status));
    print_status_text(status);
    return {};
  }
  auto since = parse_transcript_since(options.since);
  if (!since) return std::unexpected(usage_refusal({"transcript"}, since.error()));
  auto lines = read_lines(*since);
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (options.include_current) return print_with_current(*lines, json);
  return print_lines(*lines, json);
}

}  // namespace orvane::cli_app
