// The command palette's rows: palette_list, palette_execute (its actions run through the
// services the pages' commands use), cmd_toggle_palette and the speech model catalogue
// the settings page lists (cmd_speech_model_catalog).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_shortcuts/palette_dispatch.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_shortcuts::palette_dispatch {

struct PaletteRowServices {
  // The running shell; null before the loop runs, when there is no window to open.
  std::function<desktop_state::Shell*()> shell;
  // The state the palette's flags are read from.
  std::shared_ptr<desktop_state::AppState> state;
  // What the chosen actions run through.
  PaletteServices palette;
  // The settings the speech model catalogue reads.
  std::shared_ptr<const desktop_state::Settings> settings;
};

void bind_palette_rows(desktop_dispatch::Rows& rows, const PaletteRowServices& services);

// palette_list's answer with the two folder actions describing the folders they open:
// the settings may keep the meetings anywhere, and the table's "~/meetings" would then
// name the wrong one. A folder inside `home` is shown from "~".
json::Json with_folder_descriptions(json::Json list, const std::filesystem::path& meetings,
                                    const std::filesystem::path& home);

}  // namespace orvane::desktop_shortcuts::palette_dispatch
