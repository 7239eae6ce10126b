// The command palette's actions: the action identifier with its JSON form (as the
// palette window sends it and the recents keep it) and the one table of actions with the
// states in which each is offered. Pure data and functions over base, so the palette's
// bodies above the pipeline and the recents below share them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/agents/agents_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::agents::palette {

// In declaration order; the table below lists them in its own order.
enum class Action : std::uint8_t {
  StartRecording,
  StopRecording,
  AddNote,
  StartLiveTranscript,
  StopLiveTranscript,
  ReadLiveTranscript,
  StartSensitiveMeeting,
  StopSensitiveMeeting,
  StartDictation,
  StopDictation,
  CopyLastDictation,
  PasteLastDictation,
  RestoreRawLastDictation,
  ReprocessLastDictation,
  NewNote,
  OpenLatestMeeting,
  OpenLatestMeetingFromToday,
  OpenMeetingsFolder,
  OpenMemosFolder,
  OpenAssistantWorkspace,
  ShowUpcomingMeetings,
  SearchTranscripts,
  ResearchTopic,
  FindOpenActionItems,
  FindRecentDecisions,
  CopyMeetingMarkdown,
  CreateDebriefDraftFromCurrentMeeting,
  ConfirmCurrentSpeaker,
  RenameCurrentMeeting,
  // The console window; its Recall, documents, settings and centres live there.
  OpenConsole,
};

inline constexpr std::size_t action_count = 30;

// The kebab-case id ("start-recording").
std::string_view action_id(Action action);
std::optional<Action> action_from_id(std::string_view id);
// The key of the one text an action carries ("add-note": "text"), or none.
std::optional<std::string_view> payload_key(Action action);

// One action with its optional text. Only the five actions with a payload key carry
// one; a payload given to any other action is never written.
struct ActionId {
  Action action = Action::StartRecording;
  std::optional<std::string> payload;

  bool operator==(const ActionId&) const = default;
};

// {"id": "...", <payload key>: text or null}: a payload action always has its key.
json::Json action_json(const ActionId& action);
// A missing or null payload key is no payload, other keys are ignored; an unknown or
// missing "id", a payload that is not a text, or a value that is not an object fails.
std::expected<ActionId, AgentsError> action_from_json(const json::Json& value);

// The palette's states, one bit each.
enum class PaletteState : std::uint8_t {
  recording = 1,
  live_transcript = 2,
  dictation = 4,
  current_meeting = 8,
  sensitive_meeting = 16,
};

// A set of palette states in one byte.
class PaletteStates {
 public:
  constexpr PaletteStates() = default;
  constexpr PaletteStates(std::initializer_list<PaletteState> states) {
    for (const auto s : states) add(s);
  }
  constexpr void add(PaletteState s) { bits_ |= std::to_underlying(s); }
  constexpr bool has(PaletteState s) const { return (bits_ & std::to_underlying(s)) != 0; }
  constexpr bool contains_all(PaletteStates other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr bool contains_any(PaletteStates other) const { return (bits_ & other.bits_) != 0; }
  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool operator==(const PaletteStates&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

enum class PaletteInput : std::uint8_t { none, inline_query, prompt_text };
enum class PaletteSection : std::uint8_t { recording, dictation, navigation, search, meeting };

// "none", "inline-query", "prompt-text"; "recording" ... "meeting".
std::string_view input_name(PaletteInput input);
std::string_view section_name(PaletteSection section);

struct PaletteCommand {
  ActionId id;  // never with a payload here
  std::string_view title;
  std::string_view description;
  std::span<const std::string_view> keywords;
  PaletteStates requires_states;
  PaletteStates hidden_while;
  PaletteInput input = PaletteInput::none;
  PaletteSection section = PaletteSection::recording;
};

// Every action, in the palette's order.
std::span<const PaletteCommand> commands();

// Offered when all of `requires_states` hold and none of `hidden_while`.
bool offered(const PaletteCommand& command, PaletteStates states);

}  // namespace orvane::agents::palette
