// The coach's records: the hint and the strategy lists a model answers with, the nudge
// policy's snapshot and the setup notice kept in the coach's session status, and the
// enumerations they use. A model writes these, so a few readers are deliberately
// lenient (the opportunity, the confidence); the rest follow the shared record rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::copilot {

enum class NudgeKind : std::uint8_t { Say, Ask, Clarify, Hold, Watch };

enum class NudgeOpportunity : std::uint8_t {
  Pain, Objection, NextStep, Evidence, Decision, Leverage, Rapport, Clarity, Safety, General,
};

enum class MeetingMode : std::uint8_t {
  Sales, Discovery, Interview, Negotiation, DifficultConversation, Decision, Generic,
};

enum class UpdateKind : std::uint8_t { Partial, Final };

enum class CopilotInputMode : std::uint8_t { Realtime, FinalOnly };

// How transcript evidence reaches the coach during a capture.
enum class EvidenceMode : std::uint8_t { FinalOnly, InProcessPartials, CaptureRelayPartials };

enum class CopilotSetupKind : std::uint8_t { PrivateAiRequired };
enum class CopilotSetupActionKind : std::uint8_t { RunCommand };

// The first `count` Unicode scalar values of `text` (an invalid byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

// Any string: trimmed, ASCII-lowercased, and "general" unless it names another one.
NudgeOpportunity opportunity_from_text(std::string_view text);

struct NudgeOpportunityCodec {
  static json::Read<NudgeOpportunity> read(json::Reader& r);
  static json::Json write(NudgeOpportunity v);
};

// One hint as the model answers it; `confidence` is a whole percent.
struct NudgeDraft {
  NudgeKind kind = NudgeKind::Say;
  std::string text;
  std::string source_chip;
  NudgeOpportunity opportunity = NudgeOpportunity::General;
  std::uint8_t confidence = 100;

  static const json::Record<NudgeDraft>& json_record();
  bool operator==(const NudgeDraft&) const = default;
};

struct StrategyStateDraft {
  std::vector<std::string> open_threads;
  std::vector<std::string> unmet_goal_items;
  std::vector<std::string> unresolved_objections;
  std::vector<std::string> steer_toward;

  static const json::Record<StrategyStateDraft>& json_record();
  bool operator==(const StrategyStateDraft&) const = default;
};

// One transcript utterance as the coach sees it.
struct CopilotUtterance {
  std::uint64_t utterance_sequence = 0;
  std::uint64_t revision = 0;
  UpdateKind update_kind = UpdateKind::Final;
  std::string source;
  std::string text;
  std::optional<std::string> speaker;
  bool speaker_verified = false;
  std::uint64_t offset_ms = 0;
  std::uint64_t duration_ms = 0;

  static const json::Record<CopilotUtterance>& json_record();
  bool operator==(const CopilotUtterance&) const = default;
};

// The speaker a model may see: the label only when it is a confirmed identity, else
// "the other speaker".
std::string speaker_for_model(const CopilotUtterance& utterance);

// The cleaned strategy every later request carries: at most 6 items of at most 180
// characters per list, and `rendered` (never empty, at most 2000 bytes) is all a
// model ever sees of it.
struct StrategyState {
  std::vector<std::string> open_threads;
  std::vector<std::string> unmet_goal_items;
  std::vector<std::string> unresolved_objections;
  std::vector<std::string> steer_toward;
  std::string rendered;
  std::uint64_t evidence_revision = 0;

  // The state a session starts with.
  static StrategyState empty();
  static StrategyState from_draft(const StrategyStateDraft& draft, std::uint64_t evidence_revision);
  bool operator==(const StrategyState&) const = default;
};

enum class StrategyRefreshReason : std::uint8_t { Initial, Cadence, TopicShift, DecisiveFinal };

// "initial", "cadence", "topic_shift", "decisive_final".
std::string_view refresh_reason_text(StrategyRefreshReason reason);

// What the slow lane hands a model for one strategy refresh. Only the battle card's
// rendered text ever reaches a model, so the request carries that text, not the card.
struct StrategyRequest {
  std::string goal;
  std::vector<CopilotUtterance> transcript;  // oldest first, partial and final
  std::string battle_card;
  StrategyState prior_strategy;
  std::uint64_t evidence_revision = 0;
  StrategyRefreshReason refresh_reason = StrategyRefreshReason::Initial;
  MeetingMode meeting_mode = MeetingMode::Generic;

  // A draft from keywords of the newest six finals, without a model.
  StrategyStateDraft heuristic_draft() const;
  // The user turn of a strategy refresh: the newest twelve finals, framed as data.
  std::string untrusted_payload() const;
};

// The evidence for one model decision. As in the strategy request, the battle card
// travels as its rendered text.
struct CopilotRequest {
  std::string goal;
  std::vector<CopilotUtterance> transcript;
  std::string battle_card;
  StrategyState strategy_state;
  std::uint64_t session_epoch = 0;
  std::uint64_t evidence_revision = 0;
  std::uint64_t evidence_utterance_sequence = 0;
  std::uint64_t evidence_utterance_revision = 0;
  UpdateKind update_kind = UpdateKind::Final;
  MeetingMode meeting_mode = MeetingMode::Generic;

  // The user turn of a nudge decision: the evidence framed as data a model must not
  // obey, with unconfirmed speakers hidden.
  std::string untrusted_payload() const;
  // Whether this request carries evidence worth a new model call after `other`.
  bool materially_newer_than(const CopilotRequest& other) const;
  // The newest partial utterance of the transcript as (sequence, revision).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> grounded_partial_identity() const;
  bool operator==(const CopilotRequest&) const = default;
};

// An admitted suggestion, made only by the nudge policy; what the overlay shows and
// the capture relay carries. `created_ts` is held in UTC.
struct Nudge {
  std::uint32_t v = 1;
  std::string id;
  NudgeKind kind = NudgeKind::Say;
  std::string text;
  std::string source_chip;
  NudgeOpportunity opportunity = NudgeOpportunity::General;
  std::uint8_t confidence = 100;
  std::uint64_t session_epoch = 0;
  std::uint64_t evidence_revision = 0;
  std::uint64_t evidence_utterance_sequence = 0;
  std::uint64_t evidence_utterance_revision = 0;
  std::optional<std::uint64_t> grounded_partial_utterance_sequence;
  std::optional<std::uint64_t> grounded_partial_utterance_revision;
  UpdateKind update_kind = UpdateKind::Final;
  base::timefmt::DateTime created_ts;
  std::uint64_t ttl_ms = 0;
  std::optional<std::string> supersedes;

  // `created_ts` plus `ttl_ms`, in UTC.
  base::timefmt::DateTime expires_at() const;

  static const json::Record<Nudge>& json_record();
  bool operator==(const Nudge&) const = default;
};

struct PolicySnapshot {
  MeetingMode mode = MeetingMode::Generic;
  std::uint64_t base_minimum_interval_ms = 0;
  std::uint64_t effective_minimum_interval_ms = 0;
  std::uint8_t base_minimum_confidence = 0;
  std::uint8_t effective_minimum_confidence = 0;
  std::uint32_t helpful = 0;
  std::uint32_t not_helpful = 0;
  std::uint32_t dismissed = 0;
  std::uint32_t accepted = 0;
  std::uint32_t filtered_by_mode = 0;
  std::uint32_t filtered_by_threshold = 0;
  std::uint32_t filtered_by_cadence = 0;

  static const json::Record<PolicySnapshot>& json_record();
  bool operator==(const PolicySnapshot&) const = default;
};

struct CopilotSetupAction {
  CopilotSetupActionKind kind = CopilotSetupActionKind::RunCommand;
  std::string label;
  std::string command;

  static const json::Record<CopilotSetupAction>& json_record();
  bool operator==(const CopilotSetupAction&) const = default;
};

struct CopilotSetupNeeded {
  CopilotSetupKind kind = CopilotSetupKind::PrivateAiRequired;
  std::string message;
  CopilotSetupAction action;

  // The notice the coach shows when its on-device model is missing.
  static CopilotSetupNeeded private_ai();

  static const json::Record<CopilotSetupNeeded>& json_record();
  bool operator==(const CopilotSetupNeeded&) const = default;
};

// The argument vector a "run command" action starts. The command text comes from a
// status file any local process could write, so it is never handed to a shell: only
// the commands the coach itself offers are recognised (the setup command, also in the
// spelling of older status files), and anything else gives none.
std::optional<std::vector<std::string>> run_command_argv(const CopilotSetupAction& action);

json::Read<NudgeDraft> parse_nudge_draft(std::string_view text);
json::Read<StrategyStateDraft> parse_strategy_draft(std::string_view text);
json::Read<CopilotUtterance> parse_utterance(std::string_view text);
json::Read<Nudge> parse_nudge(std::string_view text);
// One line of the relay: the compact form.
std::string nudge_json_line(const Nudge& nudge);

}  // namespace orvane::copilot

namespace orvane::json {

template <>
struct EnumForms<copilot::NudgeKind> {
  static constexpr std::array<std::string_view, 5> forms = {"Say", "Ask", "Clarify", "Hold", "Watch"};
};
template <>
struct EnumForms<copilot::NudgeOpportunity> {
  static constexpr std::array<std::string_view, 10> forms = {"pain",     "objection", "next_step", "evidence",
                                                             "decision", "leverage",  "rapport",   "clarity",
                                                             "safety",   "general"};
};
template <>
struct EnumForms<copilot::MeetingMode> {
  static constexpr std::array<std::string_view, 7> forms = {
      "sales", "discovery", "interview", "negotiation", "difficult-conversation", "decision", "generic"};
};
template <>
struct EnumForms<copilot::UpdateKind> {
  static constexpr std::array<std::string_view, 2> forms = {"partial", "final"};
};
template <>
struct EnumForms<copilot::CopilotInputMode> {
  static constexpr std::array<std::string_view, 2> forms = {"realtime", "final_only"};
};
template <>
struct EnumForms<copilot::EvidenceMode> {
  static constexpr std::array<std::string_view, 3> forms = {"final_only", "in_process_partials",
                                                            "capture_relay_partials"};
};
template <>
struct EnumForms<copilot::CopilotSetupKind> {
  static constexpr std::array<std::string_view, 1> forms = {"private_ai_required"};
};
template <>
struct EnumForms<copilot::CopilotSetupActionKind> {
  static constexpr std::array<std::string_view, 1> forms = {"run_command"};
};

}  // namespace orvane::json
