// How long a dictation made the user wait: the checkpoints one session collects (press,
// overlay, engine, listening, speech, first partial, final text) and the two step-log
// lines the delivery writes once the text is in place, "dictation_insert" and
// "dictation_latency". Neither line carries dictated text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/dictation_session/session.hpp"

namespace orvane::desktop_dictation::commands {

// The monotonic clock, which does not advance while the machine sleeps.
using LatencyClock = std::chrono::steady_clock;
using LatencyInstant = LatencyClock::time_point;

// One session's checkpoints. Each event checkpoint keeps its first value; `final_text`
// is overwritten by every delivery.
struct DictationLatency {
  LatencyInstant press{};
  std::optional<LatencyInstant> hud{};
  std::optional<LatencyInstant> engine_ready{};
  std::optional<LatencyInstant> listening{};
  std::optional<LatencyInstant> speech_start{};
  std::optional<LatencyInstant> speech_end{};
  std::optional<LatencyInstant> first_partial{};
  std::optional<LatencyInstant> final_text{};
  // "orvane", "remote_desktop", "terminal", "document", "browser", "other_app", "unknown".
  std::string target_class = "unknown";
  std::optional<bool> engine_warm{};
};
using SharedLatency = std::shared_ptr<desktop_state::Guarded<DictationLatency>>;

// An engine event's checkpoint, stamped at `now` when still empty; the engine's warm
// flag follows its latest report.
void stamp_latency(DictationLatency& latency, const dictation_session::DictationEvent& event, LatencyInstant now);

// What an insertion reported, as the two lines read it.
struct InsertionFigures {
  std::string outcome = "failed";      // typed, pasted, copied, failed, blocked
  std::string method = "unsupported";  // native_ax, clipboard_only, clipboard_paste, unsupported
  bool verified = false;
  bool clipboard_restored = false;
  // The outcome's target is a remote-desktop client, and whether its remote copy was sent.
  bool remote_target = false;
  bool remote_clipboard_sent = false;
  std::optional<std::uint64_t> insert_operation_ms{};
  std::optional<std::uint64_t> clipboard_restore_ms{};
  std::optional<std::uint64_t> verification_ms{};
  std::uint64_t total_ms = 0;
  std::optional<std::string> diagnostic{};
};

// The figures of an outcome, its target checked for a remote-desktop client.
InsertionFigures insertion_figures(const desktop_state::text_insertion::InsertionOutcome& outcome);

// The verified flag the lines report: a copy to a remote-desktop client proves nothing.
bool reported_verified(const InsertionFigures& figures);
// "inserted", "requested", "none", "clipboard", "remote_clipboard_sent" or "local_only".
std::string_view reported_delivery(const InsertionFigures& figures);

// Whole milliseconds from `from` to `to`; none when either is missing or `to` is earlier.
std::optional<std::uint64_t> span_ms(std::optional<LatencyInstant> from, std::optional<LatencyInstant> to);

// The lines' bodies. `release`: when the stop was asked, none without a stop request.
struct InsertLine {
  std::uint64_t duration_ms = 0;
  json::Json extra;
};
InsertLine dictation_insert_line(std::string_view destination, const InsertionFigures& figures,
                                 std::optional<LatencyInstant> release, LatencyInstant insert_start,
                                 LatencyInstant now);
struct LatencyLine {
  std::uint64_t session_total_ms = 0;
  json::Json extra;
};
LatencyLine dictation_latency_line(const DictationLatency& latency, const InsertionFigures& figures,
                                   std::optional<LatencyInstant> release, LatencyInstant insert_start);

// The two lines written to the step log under the file "dictation".
void log_dictation_insert(const dictation_session::DictationResult& result, const InsertionFigures& figures,
                          std::optional<LatencyInstant> release, LatencyInstant insert_start);
void log_dictation_latency(desktop_state::Guarded<DictationLatency>& latency, const InsertionFigures& figures,
                           std::optional<LatencyInstant> release, LatencyInstant insert_start);

}  // namespace orvane::desktop_dictation::commands
