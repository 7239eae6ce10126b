// Importing another product's export from the library: the user's choice of export
// files (kept in `ImportSelection` until the next choice), the file chooser, the
// preview and the import on the blocking pool, and every failure as an `import.*`
// user error. Reading, planning and writing the notes is the importer's work.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agents_import/import_preview.hpp"
#include "orvane/base/error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_library::meeting_import {

inline constexpr std::string_view chooser_title = "Choose your Granola export";
inline constexpr std::string_view no_selection = "Choose an export file first.";
inline constexpr std::string_view no_local_file = "Choose a file on this computer.";
inline constexpr std::string_view nothing_selected = "Select at least one meeting to import.";

struct ImportServices {
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool runs the dialog, the preview and the import
  // (without one, the task's own worker runs them).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// The code of the first rule whose words the text holds, ASCII case ignored; the
// record carries the text unchanged as its detail and is logged under "import".
UserError import_user_error(std::string_view text);

// The paths of the last choice.
std::vector<std::filesystem::path> selected_paths(
    const desktop_state::Guarded<desktop_state::ImportSelection>& selection);

// Shows the chooser and waits for it; none when the user cancelled. A chooser that
// could not be shown is its failure.
std::expected<std::optional<std::vector<desktop_state::PickedFile>>, commands::LibraryError> pick_export_files(
    desktop_state::Shell* shell);

// The importer's preview of `paths` under the settings.
agents_import::ImportPreview preview_paths(const std::vector<std::filesystem::path>& paths,
                                           const desktop_state::Settings& settings);

// The three commands' bodies.
std::expected<std::optional<agents_import::ImportPreview>, UserError> choose_files(
    desktop_state::Guarded<desktop_state::ImportSelection>& selection, const ImportServices& services);
std::expected<agents_import::ImportPreview, UserError> preview(
    const desktop_state::Guarded<desktop_state::ImportSelection>& selection, const ImportServices& services);
// Tells the pages "artifacts:changed" once when a meeting was imported.
std::expected<agents_import::ImportOutcome, UserError> apply(
    const desktop_state::Guarded<desktop_state::ImportSelection>& selection, const ImportServices& services,
    const std::string& token, const std::vector<std::string>& selected);

}  // namespace orvane::desktop_library::meeting_import

namespace orvane::desktop_library {

// cmd_import_choose_files, cmd_import_preview, cmd_import_apply over the managed
// `ImportSelection`.
void bind_meeting_import_rows(desktop_dispatch::Rows& rows, const meeting_import::ImportServices& services);

}  // namespace orvane::desktop_library
