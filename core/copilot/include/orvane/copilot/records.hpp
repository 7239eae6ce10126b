// The coach's records: the hint and the strategy lists a model answers with, the nudge
// policy's snapshot and the setup notice kept in the coach's session status, and the
// enumerations they use. A model writes these, so a few readers are deliberately
// lenient (the opportunity, the confidence); the rest follow the shared record rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::copilot {

enum class NudgeKind : std::uint8_t { Say, Ask, Clarify, Hold, Watch };

enum class NudgeOpportunity : std::uint8_t {
  Pain, Objection, NextStep, Evidence, Decision, Leverage, Rapport, Clarity, Safety, General,
};

enum class MeetingMode : std::uint8_t {
  Sales, Discovery, Interview, Negotiation, DifficultConversation, Decision, Generic,
};

enum class CopilotInputMode : std::uint8_t { Realtime, FinalOnly };

// How transcript evidence reaches the coach during a capture.
enum class EvidenceMode : std::uint8_t { FinalOnly, InProcessPartials, CaptureRelayPartials };

enum class CopilotSetupKind : std::uint8_t { PrivateAiRequired };
enum class CopilotSetupActionKind : std::uint8_t { RunCommand };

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
