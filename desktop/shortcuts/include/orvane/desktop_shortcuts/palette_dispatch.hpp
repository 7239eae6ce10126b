// What the command palette's actions do in the desktop application: one action in, one
// outcome record or one error out. Most actions call what the matching page
// command calls, handed in as services; the palette's own compositions (its search,
// research, speaker confirmation, rename and the copy of the meeting's text) are here.
// The palette window's current meeting is outside input: every action that reads or
// changes it first takes it as a ".md" note inside the meetings folder.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agents/palette_action.hpp"
#include "orvane/agents_import/palette.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/capture/preflight.hpp"
#include "orvane/desktop_library/documents.hpp"
#include "orvane/desktop_shortcuts/palette_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_shortcuts::palette_dispatch {

namespace fs = std::filesystem;
using agents::palette::Action;
using agents::palette::ActionId;
using agents_import::palette::PaletteUiContext;
using desktop_library::commands::ArtifactFile;

// The outcome: {"kind": kind, then `fields` in their order}.
struct PaletteOutcome {
  std::string kind = "ok";
  json::Json fields = json::Json::object();
  bool operator==(const PaletteOutcome&) const = default;
};
json::Json outcome_json(const PaletteOutcome& outcome);

using Done = std::expected<void, PaletteError>;
using Message = std::expected<std::string, PaletteError>;
using Value = std::expected<json::Json, PaletteError>;

// What the actions use of the rest of the application. A desktop member left unset
// makes its action answer "{action} has no service in this program." (the program sets
// every one, and its composition test holds that); a core member left unset is the
// core's own function, as the comment says.
struct PaletteServices {
  // The settings file, loaded leniently by every action that needs settings. Unset:
  // one over `Config::config_path`.
  std::shared_ptr<const desktop_state::Settings> settings;
  // Now, for the start of today. Unset: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;

  // ---- Recording ----
  // Whether the native call helper can be used here.
  std::function<bool()> native_call_helper;
  // The recording preflight for a meeting with the intent left to it and no degraded
  // capture. Unset: `capture::preflight_recording_with_native_call_capture`.
  std::function<std::expected<capture::CallCapturePreflight, PaletteError>(bool native_call_helper,
                                                                          const config::Config& config)>
      preflight;
  // The page's start with none of its arguments: the consent disclosure to show, or
  // none when the recording started.
  std::function<std::expected<std::optional<std::string>, PaletteError>()> start_recording;
  std::function<void()> show_main_window;
  std::function<void(std::string_view event, const std::string& payload)> emit;
  std::function<Done()> stop_recording;
  std::function<void()> refresh_capture_indicators;
  // Unset: `jobs::session_notes::add_note`.
  std::function<Message(std::string_view text)> add_note;

  // ---- Live transcript, sensitive meetings, dictation ----
  std::function<Done()> start_live_transcript;
  std::function<Done()> stop_live_transcript;
  // The live transcript's lines from the first. Unset: the data directory's.
  std::function<Value()> read_live_transcript;
  std::function<Done()> start_sensitive_meeting;
  std::function<Done()> stop_sensitive_meeting;
  std::function<Done()> start_dictation;
  std::function<Message()> stop_dictation;
  // Each answers the message of its outcome.
  std::function<Message()> copy_last_dictation;
  std::function<Message()> paste_last_dictation;
  std::function<Message()> restore_raw_last_dictation;
  std::function<Message()> reprocess_last_dictation;

  // ---- Library ----
  std::function<void()> new_note;
  // Opens the console's window.
  std::function<void()> open_console;
  // The meetings found for `query` (empty lists them, newest first), only those since
  // `since` (RFC 3339) when given, as the JSON list of their hits. Unset:
  // `search::search_with_mode`.
  std::function<Value(std::string_view query, const config::Config& config, const std::optional<std::string>& since)>
      search;
  // Opens a file or folder with the desktop's default application.
  std::function<Done(const fs::path& path)> open_path;
  // Shows a meeting of the library in the main window.
  std::function<Done(const fs::path& note)> open_meeting;
  // Unset: the assistant workspace's own.
  std::function<std::expected<fs::path, PaletteError>(const config::Config& config)> ensure_workspace;
  std::function<Value()> upcoming_meetings;
  // Each unset: the search module's report as a JSON value.
  std::function<Value(std::string_view query, const config::Config& config)> research;
  std::function<Value(const config::Config& config)> open_action_items;
  std::function<Value(const config::Config& config)> recent_decisions;
  // Unset: `commands::pbcopy`.
  std::function<Done(std::string_view text)> copy_text;

  // ---- The current meeting ----
  // Unset: `commands::create_artifact_from_meeting` dated today.
  std::function<std::expected<desktop_library::commands::ArtifactFile, desktop_library::commands::ArtifactError>(
      std::string_view meeting, std::string_view kind, const config::Config& config)>
      create_artifact;
  // Unset: the correction store's.
  std::function<Done(const fs::path& meeting, std::string_view label, std::string_view name,
                     const std::string& previous_name)>
      write_speaker_confirmation;
  // Unset: `markdown::rename_meeting`.
  std::function<std::expected<fs::path, PaletteError>(const fs::path& meeting, std::string_view title)> rename_meeting;
  // Unset: the meeting spaces' move.
  std::function<Done(const fs::path& meetings, const fs::path& old_note, const fs::path& new_note)>
      move_meeting_to_space;
  // The assistant workspace folder. Unset: the data directory's.
  std::function<fs::path()> workspace_dir;
  // Unset: the assistant workspace's own.
  std::function<Done(const fs::path& workspace, const fs::path& note, const config::Config& config)>
      write_meeting_context;
};

// Runs `action` to its end on the calling thread. Nothing is undone after a failure.
std::expected<PaletteOutcome, PaletteError> dispatch_action(const PaletteServices& services,
                                                            const PaletteUiContext& context, const ActionId& action);

// A meeting the palette names (the latest one, a search's or a report's), shown in
// the main window: a ".md" note of the meetings folder, else MeetingPath.
Done open_meeting(const PaletteServices& services, const fs::path& note);

// The application's flags as the palette offers its actions by them.
agents_import::palette::AppFlags app_flags(const desktop_state::AppState& state);

// ---- The palette's own pieces ----

struct SpeakerConfirmationText {
  std::string speaker_label;
  std::string name;
  bool operator==(const SpeakerConfirmationText&) const = default;
};
// "SPEAKER_0 = Rina" (or, without "=", "SPEAKER_0: Rina"), both sides trimmed and not
// empty; else "Use SPEAKER_0 = Rina".
std::expected<SpeakerConfirmationText, PaletteError> parse_speaker_confirmation(std::string_view text);

// The current meeting's note: `validate_meeting_path` against `meetings`, then opened
// without following a link, a regular file within the note size ceiling, read whole.
// The path read is the resolved one.
struct MeetingText {
  fs::path path;
  std::string text;
};
std::expected<MeetingText, PaletteError> read_current_meeting(const fs::path& meeting, const fs::path& meetings);

// The instant the local date of `now` begins, as RFC 3339; none when that midnight is
// skipped or repeated by the local zone.
std::optional<std::string> local_midnight_rfc3339(std::chrono::system_clock::time_point now);

}  // namespace orvane::desktop_shortcuts::palette_dispatch
