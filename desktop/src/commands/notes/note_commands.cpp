// The note commands over the note module and the drafts folder; the file work of the
// two asynchronous ones goes to the blocking pool.
#include "orvane/desktop/note_commands.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/note_inputs.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/jobs/note_drafts.hpp"

namespace orvane::desktop {

namespace dd = desktop_dispatch;

namespace commands {

namespace {

UserError logged(std::string_view code, std::string_view detail, const std::string& step) {
  UserError error = UserError::make(code, std::nullopt, detail);
  error.log(step);
  return error;
}

// The settings for one command; the note module reads the folders from them.
config::Config settings(const std::filesystem::path& config_path) { return config::Config::load_from(config_path); }

}  // namespace

UserError note_error_to_user_error(const jobs::new_note::NoteError& error, const std::string& step) {
  using E = jobs::new_note::NoteError;
  return std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, E::NotFound>)
          return logged("note.not_found", "That note isn't in your Library anymore.", step);
        else if constexpr (std::is_same_v<K, E::NotANote>)
          return logged("note.not_a_note", "Only notes written in Pellum can be edited here.", step);
        else if constexpr (std::is_same_v<K, E::Changed>)
          return logged("note.changed", "This note changed in another window. Reopen it to see the latest version.",
                        step);
        else if constexpr (std::is_same_v<K, E::TooLarge>)
          return logged("note.too_large", "This note is too long to save.", step);
        else
          return logged("note.save_failed", error.text(), step);
      },
      error.value);
}

std::expected<std::string, UserError> create_note(const std::filesystem::path& config_path,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<jobs::new_note::NoteEvent>& event) {
  auto created = jobs::new_note::create(settings(config_path), title.value_or(""), event);
  if (!created) return std::unexpected(note_error_to_user_error(created.error(), "note.create"));
  return base::text::to_valid_utf8(created->string());
}

std::expected<void, UserError> save_note(const std::filesystem::path& config_path, const std::filesystem::path& note,
                                         const jobs::new_note::NoteChanges& changes) {
  auto saved = jobs::new_note::save(settings(config_path), note, changes);
  if (!saved) return std::unexpected(note_error_to_user_error(saved.error(), "note.save"));
  return {};
}

std::expected<void, UserError> set_note_settings(const std::filesystem::path& config_path,
                                                 const NoteSettings& choice) {
  auto config = config::Config::load_strict_from(config_path);
  if (!config) return std::unexpected(logged("calls.save_failed", config.error().message(), "note.settings"));
  config->ui.new_note_records = choice.new_note_records;
  if (auto saved = config->save_to(config_path); !saved)
    return std::unexpected(logged("calls.save_failed", saved.error().text(), "note.settings"));
  return {};
}

}  // namespace commands

namespace {

// The body on the blocking pool, awaited; a job that broke or was dropped answers
// "note.save_failed" with its message.
template <class F>
auto on_blocking_pool(const NoteRowServices& services, F f) -> std::invoke_result_t<F&> {
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  if (pool == nullptr) return f();
  try {
    return pool->blocking(std::move(f)).get();
  } catch (const std::exception& e) {
    return std::unexpected(commands::note_error_to_user_error(
        jobs::new_note::NoteError::Failed{e.what()}, "note.save"));
  }
}

}  // namespace

void bind_note_rows(dd::Rows& rows, const NoteRowServices& services) {
  rows.bind("cmd_create_note",
            dd::command(dd::optional_key<std::string>("title"), dd::optional_key<jobs::new_note::NoteEvent>("event"),
                        [services](std::optional<std::string> title, std::optional<jobs::new_note::NoteEvent> event) {
                          return on_blocking_pool(services, [path = services.config_path(), title, event] {
                            return commands::create_note(path, title, event);
                          });
                        }));
  rows.bind("cmd_save_note",
            dd::command(dd::key<std::string>("path"), dd::key<jobs::new_note::NoteChanges>("changes"),
                        [services](std::string note, jobs::new_note::NoteChanges changes) {
                          return on_blocking_pool(services, [path = services.config_path(), note, changes] {
                            return commands::save_note(path, note, changes);
                          });
                        }));
  rows.bind("cmd_set_note_settings",
            dd::command(dd::key<commands::NoteSettings>("settings"), [services](commands::NoteSettings choice) {
              return commands::set_note_settings(services.config_path(), choice);
            }));
  rows.bind("cmd_draft_save", dd::command(dd::key<std::string>("key"), dd::key<std::string>("text"),
                                          [](const std::string& key, const std::string& text) -> std::expected<void, std::string> {
                                            if (auto saved = jobs::note_drafts::save_draft(key, text); !saved)
                                              return std::unexpected(saved.error().text());
                                            return {};
                                          }));
}

}  // namespace orvane::desktop
