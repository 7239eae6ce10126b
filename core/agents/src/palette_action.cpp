#include "orvane/agents/palette_action.hpp"

#include <algorithm>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::agents::palette {

namespace {

using enum Action;
using S = PaletteState;
using In = PaletteInput;
using Sec = PaletteSection;

constexpr std::array<std::string_view, action_count> ids = {
    "start-recording",
    "stop-recording",
    "add-note",
    "start-live-transcript",
    "stop-live-transcript",
    "read-live-transcript",
    "start-sensitive-meeting",
    "stop-sensitive-meeting",
    "start-dictation",
    "stop-dictation",
    "copy-last-dictation",
    "paste-last-dictation",
    "restore-raw-last-dictation",
    "reprocess-last-dictation",
    "new-note",
    "open-latest-meeting",
    "open-latest-meeting-from-today",
    "open-meetings-folder",
    "open-memos-folder",
    "open-assistant-workspace",
    "show-upcoming-meetings",
    "search-transcripts",
    "research-topic",
    "find-open-action-items",
    "find-recent-decisions",
    "copy-meeting-markdown",
    "create-debrief-draft-from-current-meeting",
    "confirm-current-speaker",
    "rename-current-meeting",
    "open-console",
};

// Starting anything that captures or types for the user waits until nothing else does.
constexpr PaletteStates busy = {S::recording, S::live_transcript, S::dictation, S::sensitive_meeting};

template <std::size_t N>
using Words = std::array<std::string_view, N>;

constexpr Words<5> start_recording_words = {"record", "capture", "meeting", "begin", "transcribe"};
constexpr Words<3> stop_recording_words = {"stop", "finish", "end"};
constexpr Words<4> add_note_words = {"annotate", "mark", "highlight", "remember"};
constexpr Words<4> start_live_words = {"live", "realtime", "coaching", "stream"};
constexpr Words<3> stop_live_words = {"stop", "end", "live"};
constexpr Words<4> read_live_words = {"read", "view", "show", "live"};
constexpr Words<4> start_sensitive_words = {"restricted", "private", "marker", "no-capture"};
constexpr Words<4> stop_sensitive_words = {"restricted", "private", "finish", "debrief"};
constexpr Words<4> start_dictation_words = {"dictate", "speech", "voice", "type"};
constexpr Words<3> stop_dictation_words = {"stop", "end", "dictate"};
constexpr Words<4> copy_last_words = {"dictate", "recent", "clipboard", "recover"};
constexpr Words<4> paste_last_words = {"dictate", "recent", "insert", "recover"};
constexpr Words<4> restore_raw_words = {"dictate", "raw", "undo", "restore"};
constexpr Words<4> reprocess_words = {"dictate", "audio", "retry", "recover"};
constexpr Words<4> new_note_words = {"note", "write", "blank", "new"};
constexpr Words<3> latest_words = {"last", "recent", "open"};
constexpr Words<3> latest_today_words = {"today", "latest", "today's"};
constexpr Words<4> upcoming_words = {"calendar", "next", "upcoming", "schedule"};
constexpr Words<3> meetings_folder_words = {"folder", "finder", "files"};
constexpr Words<4> memos_folder_words = {"memo", "voice memo", "folder", "finder"};
constexpr Words<3> search_words = {"find", "grep", "lookup"};
constexpr Words<3> research_words = {"research", "topic", "cross-meeting"};
constexpr Words<4> action_item_words = {"action", "todo", "tasks", "followup"};
constexpr Words<3> decision_words = {"decisions", "choices", "recent"};
constexpr Words<5> assistant_words = {"ai", "assistant", "chat", "claude", "workspace"};
constexpr Words<3> copy_markdown_words = {"copy", "clipboard", "export"};
constexpr Words<5> debrief_words = {"artifact", "draft", "memo", "create", "recall"};
constexpr Words<5> speaker_words = {"speaker", "correct", "confirm", "name", "attribution"};
constexpr Words<3> rename_words = {"rename", "title", "edit"};
constexpr Words<6> console_words = {"console", "recall", "documents", "jobs", "recovery", "readiness"};

ActionId bare(Action action) { return {action, std::nullopt}; }

// The macOS remedies' wording ("Reveal ... in Finder") says what happens here instead;
// ids, titles and keywords stay as the palette window's users know them.
const std::array<PaletteCommand, action_count> table = {{
    {bare(StartRecording), "Start recording", "Begin capturing audio to a new meeting",
     start_recording_words, {}, busy, In::none, Sec::recording},
    {bare(StopRecording), "Stop recording", "Finish the current recording and process it",
     stop_recording_words, {S::recording}, {}, In::none, Sec::recording},
    {bare(AddNote), "Add note to current recording", "Insert a timestamped note into the active session",
     add_note_words, {S::recording}, {}, In::prompt_text, Sec::recording},
    {bare(StartLiveTranscript), "Start live transcript", "Real-time transcription for mid-meeting AI coaching",
     start_live_words, {}, busy, In::none, Sec::recording},
    {bare(StopLiveTranscript), "Stop live transcript", "End the live transcript session",
     stop_live_words, {S::live_transcript}, {}, In::none, Sec::recording},
    {bare(ReadLiveTranscript), "Read live transcript", "Show the current live session's text",
     read_live_words, {S::live_transcript}, {}, In::none, Sec::recording},
    {bare(StartSensitiveMeeting), "Start sensitive meeting", "Create a no-capture meeting for typed markers",
     start_sensitive_words, {}, busy, In::none, Sec::recording},
    {bare(StopSensitiveMeeting), "Stop sensitive meeting", "Save the no-capture meeting and open Recall",
     stop_sensitive_words, {S::sensitive_meeting}, {}, In::none, Sec::recording},
    {bare(StartDictation), "Start dictation", "Speak → clipboard + daily note",
     start_dictation_words, {}, busy, In::none, Sec::dictation},
    {bare(StopDictation), "Stop dictation", "End the dictation session",
     stop_dictation_words, {S::dictation}, {}, In::none, Sec::dictation},
    {bare(CopyLastDictation), "Copy last dictation", "Copy the cleaned text from local history",
     copy_last_words, {}, {}, In::none, Sec::dictation},
    {bare(PasteLastDictation), "Paste last dictation", "Insert the cleaned text at the current cursor",
     paste_last_words, {}, busy, In::none, Sec::dictation},
    {bare(RestoreRawLastDictation), "Copy raw last dictation", "Restore the original local transcript before cleanup",
     restore_raw_words, {}, {}, In::none, Sec::dictation},
    {bare(ReprocessLastDictation), "Reprocess last dictation", "Retry saved audio without speaking again",
     reprocess_words, {}, busy, In::none, Sec::dictation},
    {bare(NewNote), "New note", "A blank note, no recording needed",
     new_note_words, {}, {}, In::none, Sec::navigation},
    {bare(OpenLatestMeeting), "Open latest meeting", "Jump to the most recently processed meeting",
     latest_words, {}, {}, In::none, Sec::navigation},
    {bare(OpenLatestMeetingFromToday), "Open latest meeting from today",
     "Jump to the most recent meeting recorded today",
     latest_today_words, {}, {}, In::none, Sec::navigation},
    {bare(ShowUpcomingMeetings), "Show upcoming meetings", "Calendar-aware preview of what's next",
     upcoming_words, {}, {}, In::none, Sec::navigation},
    {bare(OpenMeetingsFolder), "Open meetings folder", "Show ~/meetings in the file manager",
     meetings_folder_words, {}, {}, In::none, Sec::navigation},
    {bare(OpenMemosFolder), "Open memos folder", "Show ~/meetings/memos in the file manager",
     memos_folder_words, {}, {}, In::none, Sec::navigation},
    {bare(SearchTranscripts), "Search transcripts…", "Full-text search across meetings and memos",
     search_words, {}, {}, In::inline_query, Sec::search},
    {bare(ResearchTopic), "Research topic…", "Cross-meeting research with decisions and follow-ups",
     research_words, {}, {}, In::inline_query, Sec::search},
    {bare(FindOpenActionItems), "Find open action items", "Unresolved commitments across all meetings",
     action_item_words, {}, {}, In::none, Sec::search},
    {bare(FindRecentDecisions), "Find recent decisions", "All recorded decisions, newest first",
     decision_words, {}, {}, In::none, Sec::search},
    {bare(OpenAssistantWorkspace), "Open assistant workspace", "Reveal the assistant's current meeting folder",
     assistant_words, {}, {}, In::none, Sec::navigation},
    {bare(CopyMeetingMarkdown), "Copy meeting markdown", "Copy the current meeting's markdown to clipboard",
     copy_markdown_words, {S::current_meeting}, {}, In::none, Sec::meeting},
    {bare(CreateDebriefDraftFromCurrentMeeting), "Create debrief draft",
     "Open an editable draft from the current meeting",
     debrief_words, {S::current_meeting}, {}, In::none, Sec::meeting},
    {bare(ConfirmCurrentSpeaker), "Confirm speaker name", "Type SPEAKER_0 = Vimo for the open meeting",
     speaker_words, {S::current_meeting}, {}, In::prompt_text, Sec::meeting},
    {bare(RenameCurrentMeeting), "Rename current meeting", "Type a new title for the open meeting",
     rename_words, {S::current_meeting}, {}, In::prompt_text, Sec::meeting},
    {bare(OpenConsole), "Open console", "Recall, documents, settings and the Jobs, Recovery and Readiness centres",
     console_words, {}, {}, In::none, Sec::navigation},
}};

}  // namespace

std::string_view action_id(Action action) { return ids[static_cast<std::size_t>(action)]; }

std::optional<Action> action_from_id(std::string_view id) {
  const auto* it = std::ranges::find(ids, id);
  if (it == ids.end()) return std::nullopt;
  return static_cast<Action>(it - ids.begin());
}

std::optional<std::string_view> payload_key(Action action) {
  switch (action) {
    case AddNote: return "text";
    case SearchTranscripts:
    case ResearchTopic: return "query";
    case ConfirmCurrentSpeaker: return "confirmation";
    case RenameCurrentMeeting: return "new_title";
    default: return std::nullopt;
  }
}

json::Json action_json(const ActionId& action) {
  json::Json out = json::Json::object();
  out["id"] = std::string(action_id(action.action));
  if (const auto key = payload_key(action.action)) {
    auto& slot = out[std::string(*key)];
    if (action.payload) slot = *action.payload;
  }
  return out;
}

std::expected<ActionId, AgentsError> action_from_json(const json::Json& value) {
  if (!value.is_object()) return agents_error("an action is a JSON object");
  const auto id = value.find("id");
  if (id == value.end()) return agents_error("missing field `id`");
  if (!id->is_string()) return agents_error("the action id is not a text");
  const auto action = action_from_id(id->get_ref<const std::string&>());
  if (!action) return agents_error("unknown action `" + id->get<std::string>() + "`");
  ActionId out{*action, std::nullopt};
  if (const auto key = payload_key(*action)) {
    const auto payload = value.find(std::string(*key));
    if (payload != value.end() && !payload->is_null()) {
      if (!payload->is_string()) return agents_error("the `" + std::string(*key) + "` of an action is not a text");
      out.payload = payload->get<std::string>();
    }
  }
  return out;
}

std::string_view input_name(PaletteInput input) {
  switch (input) {
    case In::none: return "none";
    case In::inline_query: return "inline-query";
    case In::prompt_text: return "prompt-text";
  }
  return "none";
}

std::string_view section_name(PaletteSection section) {
  switch (section) {
    case Sec::recording: return "recording";
    case Sec::dictation: return "dictation";
    case Sec::navigation: return "navigation";
    case Sec::search: return "search";
    case Sec::meeting: return "meeting";
  }
  return "recording";
}

std::span<const PaletteCommand> commands() { return table; }

bool offered(const PaletteCommand& command, PaletteStates states) {
  return states.contains_all(command.requires_states) && !states.contains_any(command.hidden_while);
}

}  // namespace orvane::agents::palette
