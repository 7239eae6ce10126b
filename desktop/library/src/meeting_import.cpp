// The import commands: the chooser's pick kept as the selection, the importer's preview
// and apply on the blocking pool, and one ordered table from failure text to code.
#include "orvane/desktop_library/meeting_import.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_library::meeting_import {

namespace {

namespace dd = desktop_dispatch;
namespace ai = agents_import;
namespace fs = std::filesystem;

struct CodeRule {
  std::string_view code;
  std::array<std::string_view, 5> words;  // empty words end the list
};

// First match wins, so a worker's text that names a cause keeps that cause's code.
constexpr std::array<CodeRule, 5> code_rules{{
    {"import.too_large", {"larger than"}},
    {"import.changed", {"changed after the preview"}},
    {"import.not_an_export", {"not utf-8", "missing granola", "columns", "not an export", "is not a file"}},
    {"import.save_failed", {"could not save this meeting", "no space left"}},
    {"import.unreadable", {"could not open the file", "could not read", "choose a file", "choose an export", "file panel"}},
}};

std::string_view import_code(std::string_view text) {
  const std::string lowered = base::text::ascii_lower(text);
  for (const auto& rule : code_rules)
    for (std::string_view word : rule.words)
      if (!word.empty() && lowered.find(word) != std::string::npos) return rule.code;
  return "import.failed";
}

// Runs `work` on the blocking pool and waits; a worker that did not finish is its
// exception's text under `failed`.
template <class F>
auto on_pool(const ImportServices& services, F work, std::string_view failed)
    -> std::expected<std::invoke_result_t<F&>, std::string> {
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  try {
    return pool != nullptr ? pool->blocking(std::move(work)).get() : work();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(failed), e.what()));
  }
}

template <class T>
std::expected<T, std::string> flat(std::expected<std::expected<T, std::string>, std::string> nested) {
  if (!nested) return std::unexpected(std::move(nested.error()));
  return std::move(*nested);
}

std::vector<fs::path> local_paths(const std::vector<desktop_state::PickedFile>& picked) {
  std::vector<fs::path> paths;
  for (const auto& entry : picked)
    if (entry.path && entry.path->is_absolute()) paths.push_back(*entry.path);
  return paths;
}

std::expected<ai::ImportPreview, UserError> preview_selection(std::vector<fs::path> paths,
                                                              const ImportServices& services) {
  if (paths.empty()) return std::unexpected(import_user_error(no_selection));
  auto previewed = on_pool(
      services, [paths = std::move(paths), settings = services.settings] { return preview_paths(paths, *settings); },
      "Could not read the export: {}");
  if (!previewed) return std::unexpected(import_user_error(previewed.error()));
  return std::move(*previewed);
}

}  // namespace

UserError import_user_error(std::string_view text) {
  UserError error = UserError::make(import_code(text), std::nullopt, text);
  error.log("import");
  return error;
}

std::vector<fs::path> selected_paths(const desktop_state::Guarded<desktop_state::ImportSelection>& selection) {
  // The guard's copy is taken under its lock.
  return selection.get().paths;
}

std::expected<std::optional<std::vector<desktop_state::PickedFile>>, commands::LibraryError> pick_export_files(
    desktop_state::Shell* shell) {
  if (shell == nullptr) return std::unexpected(commands::LibraryError::NoWindow{});
  auto answer = std::make_shared<std::promise<std::vector<desktop_state::PickedFile>>>();
  auto answered = answer->get_future();
  const std::vector<desktop_state::FileFilter> filters{{"Granola export (CSV)", {"csv", "CSV"}}};
  auto asked = shell->choose_files(chooser_title, filters, [answer](std::vector<desktop_state::PickedFile> picked) {
    answer->set_value(std::move(picked));
  });
  if (!asked) return std::unexpected(commands::LibraryError::Shell{std::move(asked.error())});
  auto picked = answered.get();
  if (picked.empty()) return std::nullopt;
  return picked;
}

ai::ImportPreview preview_paths(const std::vector<fs::path>& paths, const desktop_state::Settings& settings) {
  return ai::preview(paths, settings.load());
}

std::expected<std::optional<ai::ImportPreview>, UserError> choose_files(
    desktop_state::Guarded<desktop_state::ImportSelection>& selection, const ImportServices& services) {
  using Picked = std::expected<std::optional<std::vector<desktop_state::PickedFile>>, std::string>;
  auto picked = flat(on_pool(
      services,
      [shell = services.shell ? services.shell() : nullptr]() -> Picked {
        auto chosen = pick_export_files(shell);
        if (!chosen) return std::unexpected(fmt::format("The file panel could not open: {}", chosen.error().text()));
        return std::move(*chosen);
      },
      "The file panel could not open: {}"));
  if (!picked) return std::unexpected(import_user_error(picked.error()));
  if (!*picked) return std::optional<ai::ImportPreview>();
  std::vector<fs::path> paths = local_paths(**picked);
  if (paths.empty()) return std::unexpected(import_user_error(no_local_file));
  selection.set(desktop_state::ImportSelection{paths});
  auto previewed = preview_selection(std::move(paths), services);
  if (!previewed) return std::unexpected(std::move(previewed.error()));
  return std::optional<ai::ImportPreview>(std::move(*previewed));
}

std::expected<ai::ImportPreview, UserError> preview(
    const desktop_state::Guarded<desktop_state::ImportSelection>& selection, const ImportServices& services) {
  return preview_selection(selected_paths(selection), services);
}

std::expected<ai::ImportOutcome, UserError> apply(
    const desktop_state::Guarded<desktop_state::ImportSelection>& selection, const ImportServices& services,
    const std::string& token, const std::vector<std::string>& selected) {
  std::vector<fs::path> paths = selected_paths(selection);
  if (paths.empty()) return std::unexpected(import_user_error(no_selection));
  if (selected.empty()) return std::unexpected(import_user_error(nothing_selected));
  auto applied = flat(on_pool(
      services,
      [paths = std::move(paths), token, selected, settings = services.settings]()
          -> std::expected<ai::ImportOutcome, std::string> {
        auto done = ai::apply(paths, token, selected, settings->load());
        if (!done) return std::unexpected(done.error().text());
        return std::move(*done);
      },
      "The import stopped: {}"));
  if (!applied) return std::unexpected(import_user_error(applied.error()));
  ai::ImportOutcome outcome = std::move(*applied);
  if (!outcome.imported.empty())
    if (desktop_state::Shell* shell = services.shell ? services.shell() : nullptr)
      (void)shell->emit("artifacts:changed", "null");  // the library reloads; a lost event undoes no import
  return outcome;
}

}  // namespace orvane::desktop_library::meeting_import

namespace orvane::desktop_library {

void bind_meeting_import_rows(desktop_dispatch::Rows& rows, const meeting_import::ImportServices& services) {
  namespace dd = desktop_dispatch;
  using Selection = desktop_state::Guarded<desktop_state::ImportSelection>;
  rows.bind("cmd_import_choose_files",
            dd::command(dd::state<Selection>(), [services](const std::shared_ptr<Selection>& selection) {
              return meeting_import::choose_files(*selection, services);
            }));
  rows.bind("cmd_import_preview",
            dd::command(dd::state<Selection>(), [services](const std::shared_ptr<Selection>& selection) {
              return meeting_import::preview(*selection, services);
            }));
  rows.bind("cmd_import_apply",
            dd::command(dd::key<std::string>("token"), dd::key<std::vector<std::string>>("selected"),
                        dd::state<Selection>(),
                        [services](const std::string& token, const std::vector<std::string>& selected,
                                   const std::shared_ptr<Selection>& selection) {
                          return meeting_import::apply(*selection, services, token, selected);
                        }));
}

}  // namespace orvane::desktop_library
