// What the palette's two source files share: the settings read, the refusal of a
// service left unset, and the current meeting's actions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_shortcuts/palette_dispatch.hpp"

namespace orvane::desktop_shortcuts::palette_dispatch {

// "{action} has no service in this program."
PaletteError unavailable(std::string_view action);
// "{step}: {why}": a step of an action that failed.
std::unexpected<PaletteError> step_failed(std::string_view step, const PaletteError& why);
config::Config load_config(const PaletteServices& services);

using Outcome = std::expected<PaletteOutcome, PaletteError>;
Outcome copy_meeting_markdown(const PaletteServices& services, const PaletteUiContext& context);
Outcome create_debrief_draft(const PaletteServices& services, const PaletteUiContext& context);
Outcome confirm_current_speaker(const PaletteServices& services, const PaletteUiContext& context,
                                const std::optional<std::string>& confirmation);
Outcome rename_current_meeting(const PaletteServices& services, const PaletteUiContext& context,
                               const std::optional<std::string>& new_title);

}  // namespace orvane::desktop_shortcuts::palette_dispatch
