#include "orvane/copilot/relay_draft.hpp"

#include <chrono>
#include <limits>

namespace orvane::copilot {

namespace {

using base::timefmt::Clock;

// Whole milliseconds since it was observed (none for a time ahead of ours), plus the
// audio's own age at that moment; never wraps.
std::uint64_t draft_age_ms(const RelayUtterance& update, Clock::time_point now) {
  const auto since = now - base::timefmt::to_time_point(update.observed_at);
  const auto ms = since > Clock::duration::zero()
                      ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count())
                      : 0u;
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  return update.source_audio_age_ms > most - ms ? most : ms + update.source_audio_age_ms;
}

RelayDraft draft_of(const RelayUtterance& update, Clock::time_point now) {
  const auto& u = update.utterance;
  return RelayDraft{true,
                    update.session_epoch,
                    u.utterance_sequence,
                    u.revision,
                    u.text,
                    u.speaker,
                    u.offset_ms,
                    update.producer_latency_ms,
                    update.source_audio_age_ms,
                    update.observed_at,
                    draft_age_ms(update, now),
                    u.source};
}

void apply(RelayDraftReduction& out, const RelayFrame::Transcript& frame, Clock::time_point now) {
  if (const auto* u = std::get_if<RelayUtterance>(&frame.update.value)) {
    // A final belongs to the transcript lines, not to the speech in progress.
    if (u->utterance.update_kind != UpdateKind::Partial) return;
    out.draft = draft_of(*u, now);
    out.state = RelayDraftState::Current;
    return;
  }
  const auto& superseded = std::get<RelaySuperseded>(frame.update.value);
  if (out.draft && out.draft->session_epoch == superseded.session_epoch &&
      out.draft->utterance_sequence <= superseded.through_utterance_sequence)
    out.draft.reset();
  out.state = superseded.reason == "finalizing" ? RelayDraftState::Finalizing : RelayDraftState::Superseded;
}

}  // namespace

std::string_view relay_draft_state_text(RelayDraftState state) {
  constexpr std::string_view texts[] = {"current",        "no speech in progress", "speech ended; finalizing",
                                        "superseded",     "stale; ignored",        "unavailable",
                                        "finalized transcript only"};
  return texts[static_cast<std::size_t>(state)];
}

const json::Record<RelayDraft>& RelayDraft::json_record() {
  using D = RelayDraft;
  static const json::Record<D> r{"struct RelayDraft",
                                 {
                                     json::required("provisional", &D::provisional),
                                     json::required("session_epoch", &D::session_epoch),
                                     json::required("utterance_sequence", &D::utterance_sequence),
                                     json::required("revision", &D::revision),
                                     json::required("text", &D::text),
                                     json::optional("speaker", &D::speaker),
                                     json::required("offset_ms", &D::offset_ms),
                                     json::required("producer_latency_ms", &D::producer_latency_ms),
                                     json::required("source_audio_age_ms", &D::source_audio_age_ms),
                                     json::required<json::UtcTimeCodec>("observed_at", &D::observed_at),
                                     json::required("age_ms", &D::age_ms),
                                     json::required("source", &D::source),
                                 }};
  return r;
}

namespace relay {

RelayDraftReduction reduce_relay_draft(std::span<const RelayFrame> frames, EvidenceMode mode, Clock::time_point now) {
  RelayDraftReduction out;
  out.state = mode == EvidenceMode::FinalOnly ? RelayDraftState::Unsupported : RelayDraftState::None;
  for (const auto& frame : frames) {
    if (const auto* t = std::get_if<RelayFrame::Transcript>(&frame.value)) {
      apply(out, *t, now);
    } else if (std::holds_alternative<RelayFrame::CursorReset>(frame.value)) {
      out.draft.reset();
      out.state = RelayDraftState::None;
    } else if (const auto* gap = std::get_if<RelayFrame::Gap>(&frame.value)) {
      if (gap->stream != "transcript") continue;
      out.draft.reset();
      out.state = RelayDraftState::Unavailable;
      out.transcript_gap = true;
    } else if (std::holds_alternative<RelayFrame::Error>(frame.value) ||
               std::holds_alternative<RelayFrame::Shutdown>(frame.value)) {
      out.draft.reset();
      out.state = RelayDraftState::Unavailable;
    }
  }
  if (out.draft && out.draft->age_ms > draft_stale_after_ms) {
    out.draft.reset();
    out.state = RelayDraftState::Stale;
  }
  return out;
}

}  // namespace relay

}  // namespace orvane::copilot
