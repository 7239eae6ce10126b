// The dictation and palette rows whose bodies this build has: stopping the running
// dictation, the newest records of the dictation history, the dictation shortcut's
// settings and closing the palette. Overlay, paste, shortcut-change, history-window
// and palette-opening rows wait for theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dictation/dictation_command_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/shortcut_settings.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_dictation::commands {

// The dictation shortcut as the application state holds it now.
desktop_main::commands::ShortcutSettings dictation_shortcut_settings(const desktop_state::AppState& state);

// Asks the running dictation to finish its utterance: "Dictation stop requested"; else
// "Dictation is running in another Pellum process." while `dictation.pid` names a live
// process, else "Dictation is not active".
std::expected<std::string, DictationCommandError> stop_dictation(const desktop_state::AppState& state);

// How many history records a request for `limit` gets: 6 when none is asked for, at
// least 1, at most 100.
std::size_t recent_dictations_limit(std::optional<std::uint64_t> limit);

}  // namespace orvane::desktop_dictation::commands

namespace orvane::desktop_dictation {

struct DictationRowServices {
  // The running shell; null before the event loop runs and after it ends.
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<desktop_state::AppState> state;
};

// "cmd_stop_dictation" (state) -> the stop's text or its error text;
// "cmd_recent_dictations" {limit?} -> the history's newest records, newest first, or
//   "Could not load recent dictations: {}";
// "cmd_dictation_shortcut_settings" (state) -> `ShortcutSettings`;
// "palette_close" -> null, the palette closed when the shell runs.
void bind_dictation_rows(desktop_dispatch::Rows& rows, const DictationRowServices& services);

}  // namespace orvane::desktop_dictation
