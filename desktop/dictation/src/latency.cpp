// The dictation's latency checkpoints and its two step-log lines.
#include "orvane/desktop_dictation/dictation_latency.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/logging.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"

namespace orvane::desktop_dictation::commands {

namespace {

namespace ev = dictation_session::event;

void first(std::optional<LatencyInstant>& slot, LatencyInstant now) {
  if (!slot) slot = now;
}

json::Json ms_or_null(std::optional<std::uint64_t> ms) { return ms ? json::Json(*ms) : json::Json(nullptr); }

std::optional<LatencyInstant> after(LatencyInstant start, std::optional<std::uint64_t> ms) {
  if (!ms) return std::nullopt;
  return start + std::chrono::milliseconds(*ms);
}

std::uint64_t whole_ms(LatencyClock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

void stamp_latency(DictationLatency& latency, const dictation_session::DictationEvent& event, LatencyInstant now) {
  if (const auto* engine = std::get_if<ev::Engine>(&event)) {
    first(latency.engine_ready, now);
    latency.engine_warm = engine->warm;
  } else if (std::holds_alternative<ev::Listening>(event)) {
    first(latency.listening, now);
  } else if (std::holds_alternative<ev::Accumulating>(event)) {
    first(latency.speech_start, now);
  } else if (std::holds_alternative<ev::Processing>(event)) {
    first(latency.speech_end, now);
  } else if (std::holds_alternative<ev::Partial>(event)) {
    first(latency.first_partial, now);
  }
}

InsertionFigures insertion_figures(const desktop_state::text_insertion::InsertionOutcome& outcome) {
  InsertionFigures f;
  f.outcome = std::string(json::enum_form(outcome.outcome));
  f.method = std::string(json::enum_form(outcome.method));
  f.verified = outcome.verified;
  f.clipboard_restored = outcome.clipboard_restored;
  f.remote_target = desktop_main::text_insertion::is_remote_desktop_target(outcome.target);
  f.remote_clipboard_sent = outcome.remote_clipboard == desktop_state::text_insertion::RemoteClipboardStatus::sent;
  f.insert_operation_ms = outcome.insert_operation_ms;
  f.clipboard_restore_ms = outcome.clipboard_restore_ms;
  f.verification_ms = outcome.verification_ms;
  f.total_ms = outcome.total_ms;
  f.diagnostic = outcome.diagnostic;
  return f;
}

bool reported_verified(const InsertionFigures& figures) {
  if (!figures.verified) return false;
  if (figures.outcome == "copied" || figures.outcome == "blocked") return !figures.remote_target;
  return true;
}

std::string_view reported_delivery(const InsertionFigures& figures) {
  if (figures.outcome == "typed" || figures.outcome == "pasted") return figures.verified ? "inserted" : "requested";
  if (figures.outcome == "failed") return "none";
  if (!figures.remote_target) return "clipboard";
  return figures.remote_clipboard_sent ? "remote_clipboard_sent" : "local_only";
}

std::optional<std::uint64_t> span_ms(std::optional<LatencyInstant> from, std::optional<LatencyInstant> to) {
  if (!from || !to || *to < *from) return std::nullopt;
  return whole_ms(*to - *from);
}

InsertLine dictation_insert_line(std::string_view destination, const InsertionFigures& figures,
                                 std::optional<LatencyInstant> release, LatencyInstant insert_start,
                                 LatencyInstant now) {
  InsertLine line;
  line.duration_ms = span_ms(release ? release : std::optional(insert_start), now).value_or(0);
  line.extra = json::Json::object();
  line.extra["release_to_inserted_ms"] = ms_or_null(span_ms(release, now));
  line.extra["insert_operation_ms"] = span_ms(insert_start, now).value_or(0);
  line.extra["destination"] = std::string(destination);
  line.extra["outcome"] = figures.outcome;
  line.extra["method"] = figures.method;
  line.extra["verified"] = reported_verified(figures);
  line.extra["delivery"] = std::string(reported_delivery(figures));
  line.extra["clipboard_restored"] = figures.clipboard_restored;
  return line;
}

LatencyLine dictation_latency_line(const DictationLatency& l, const InsertionFigures& figures,
                                   std::optional<LatencyInstant> release, LatencyInstant insert_start) {
  const auto visible = after(insert_start, figures.insert_operation_ms);
  const auto complete = after(insert_start, figures.total_ms);
  LatencyLine line;
  line.session_total_ms = span_ms(l.press, complete).value_or(0);
  json::Json& x = line.extra = json::Json::object();
  x["press_to_hud_ms"] = ms_or_null(span_ms(l.press, l.hud));
  x["press_to_engine_ready_ms"] = ms_or_null(span_ms(l.press, l.engine_ready));
  x["press_to_listening_ms"] = ms_or_null(span_ms(l.press, l.listening));
  x["speech_to_first_partial_ms"] = ms_or_null(span_ms(l.speech_start, l.first_partial));
  x["speech_end_to_final_ms"] = ms_or_null(span_ms(l.speech_end, l.final_text));
  x["speech_end_to_visible_ms"] = ms_or_null(span_ms(l.speech_end, visible));
  x["release_to_final_ms"] = ms_or_null(span_ms(release, l.final_text));
  x["release_to_visible_ms"] = ms_or_null(span_ms(release, visible));
  x["final_to_visible_ms"] = ms_or_null(span_ms(l.final_text, visible));
  x["final_to_verification_complete_ms"] = ms_or_null(span_ms(l.final_text, complete));
  x["visible_insert_operation_ms"] = ms_or_null(figures.insert_operation_ms);
  x["clipboard_restore_ms"] = ms_or_null(figures.clipboard_restore_ms);
  x["verification_ms"] = ms_or_null(figures.verification_ms);
  x["insertion_total_ms"] = figures.total_ms;
  x["insertion_diagnostic"] = figures.diagnostic ? json::Json(*figures.diagnostic) : json::Json(nullptr);
  x["session_total_ms"] = line.session_total_ms;
  x["engine_warm"] = l.engine_warm ? json::Json(*l.engine_warm) : json::Json(nullptr);
  x["target_class"] = l.target_class;
  x["outcome"] = figures.outcome;
  x["method"] = figures.method;
  x["verified"] = reported_verified(figures);
  x["delivery"] = std::string(reported_delivery(figures));
  x["clipboard_restored"] = figures.clipboard_restored;
  return line;
}

void log_dictation_insert(const dictation_session::DictationResult& result, const InsertionFigures& figures,
                          std::optional<LatencyInstant> release, LatencyInstant insert_start) {
  const auto line = dictation_insert_line(result.destination, figures, release, insert_start, LatencyClock::now());
  base::logging::log_step("dictation_insert", "dictation", line.duration_ms, nlohmann::json(line.extra));
}

void log_dictation_latency(desktop_state::Guarded<DictationLatency>& latency, const InsertionFigures& figures,
                           std::optional<LatencyInstant> release, LatencyInstant insert_start) {
  // Held while the line is written, so a late engine event cannot change what it says.
  latency.with([&](const DictationLatency& l) {
    const auto line = dictation_latency_line(l, figures, release, insert_start);
    base::logging::log_step("dictation_latency", "dictation", line.session_total_ms, nlohmann::json(line.extra));
  });
}

}  // namespace orvane::desktop_dictation::commands
