// The bodies of the palette window's two desktop commands: the actions that make sense
// now with the recent ones, and running one. What only the desktop application knows
// (its own flags and its dispatcher) comes in through `PaletteApp`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agents/palette_action.hpp"
#include "orvane/agents_import/agents_import_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::agents_import::palette {

using agents::palette::ActionId;
using agents::palette::PaletteCommand;
using agents::palette::PaletteStates;

enum class ActivityState : std::uint8_t { idle, recording, stopping, processing };
// "idle", "recording", "stopping", "processing".
std::string_view activity_state_name(ActivityState state);

// The application's own view of what it runs.
struct AppFlags {
  bool recording = false;
  bool stopping = false;
  bool processing = false;
  bool live_transcript = false;
  bool dictation = false;
};

// Sent by the palette window with both commands; absent counts as empty.
struct PaletteUiContext {
  std::optional<std::string> current_meeting;  // "currentMeeting"
  std::optional<std::string> selected_text;    // "selectedText"

  static const json::Record<PaletteUiContext>& json_record();
  bool operator==(const PaletteUiContext&) const = default;
};

// The dispatcher's outcome is the window's business; it is handed back unchanged.
using DispatchResult = std::expected<json::Json, AgentsImportError>;

// The desktop application as the palette needs it: its flags now, and its dispatcher
// (`palette_dispatch::dispatch_action` over the application state and window), which
// checks and runs an action.
struct PaletteApp {
  AppFlags flags;
  std::function<DispatchResult(const PaletteUiContext&, const ActionId&)> dispatch_action;
};

struct PaletteList {
  std::vector<const PaletteCommand*> commands;  // offered now, in table order
  std::vector<ActionId> recents;                // up to five, most recent first
};

// {"commands": [{"id", "title", "description", "keywords", "section", "input"}...],
//  "recents": [ActionId objects]}
json::Json palette_list_json(const PaletteList& list);

// Recording (or stopping) by the application's own flags, else processing by its flag,
// the processing status or an active job, else recording when another program holds
// the recording pid file, else idle.
ActivityState app_activity_state(const AppFlags& flags);

// The states that decide what is offered.
PaletteStates palette_states(const AppFlags& flags, const std::optional<PaletteUiContext>& context);

// Never fails: the offered actions and the recents from `palette.json`, afresh.
PaletteList palette_list(const PaletteApp& app, const std::optional<PaletteUiContext>& context);

// Hands any action to the dispatcher (which makes its own checks) and records it in the
// recents only when it succeeded; a recents failure is reported on stderr and never
// changes the result.
DispatchResult palette_execute(const PaletteApp& app, const std::optional<PaletteUiContext>& context,
                               const ActionId& action);

}  // namespace orvane::agents_import::palette
