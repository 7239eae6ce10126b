// The libreta's commands over its slots, the window shell and the settings file. The
// window steps are posted to the main thread; the rest answers on the IPC thread.
#include "orvane/desktop_libreta/libreta_commands.hpp"

#include <cmath>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_libreta::commands {

using desktop_state::Shell;

namespace {

UserError window_failed(std::string_view detail) {
  UserError error = UserError::make("libreta.window_failed", std::nullopt, detail);
  error.log("libreta");
  return error;
}

// Strictly: a malformed file is refused rather than saved back as the defaults plus
// this one change.
template <class Change>
std::expected<void, UserError> change_ui(const desktop_state::Settings& settings, Change&& change) {
  auto config = settings.load_strict();
  if (!config) return std::unexpected(window_failed(config.error().message()));
  change(config->ui);
  if (auto saved = config->save_to(settings.path()); !saved) return std::unexpected(window_failed(saved.error().text()));
  return {};
}

}  // namespace

json::Json libreta_state_answer(const Shell* shell) {
  const auto context = libreta_state();
  const bool window = shell != nullptr && shell->has_window(libreta_label);
  const auto text = [](const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); };
  return {{"open", window || context.has_value()},
          {"path", context ? text(context->path) : nullptr},
          {"kind", context ? json::Json(context->kind) : nullptr},
          {"folded", context && context->folded}};
}

std::expected<void, UserError> set_libreta_pinned(Shell* shell, const desktop_state::Settings& settings,
                                                  bool pinned) {
  if (shell != nullptr && shell->has_window(libreta_label))
    if (auto kept = shell->set_keep_above(libreta_label, pinned); !kept)
      return std::unexpected(window_failed(kept.error().text()));
  return change_ui(settings, [pinned](config::UiConfig& ui) { ui.libreta_pinned = pinned; });
}

std::expected<void, UserError> remember_libreta_size(const Shell& shell,
                                                     const desktop_state::Settings& settings, bool finished) {
  if (!shell.has_window(libreta_label)) return std::unexpected(window_failed("the libreta is not open"));
  const auto size = shell.inner_size(libreta_label);
  if (!size) return std::unexpected(window_failed(size.error().text()));
  const auto monitor = shell.monitor_of(libreta_label);
  const double scale = monitor && monitor->scale > 0 ? monitor->scale : 1.0;
  // Whole points, halves away from zero.
  const std::array<double, 2> points{std::round(size->width / scale), std::round(size->height / scale)};
  return change_ui(settings, [&](config::UiConfig& ui) {
    (finished ? ui.libreta_finished_size : ui.libreta_size) = points;
  });
}

std::expected<void, UserError> finish_libreta(Shell& shell, const desktop_state::Settings& settings) {
  if (!shell.has_window(libreta_label)) return std::unexpected(window_failed("the libreta is not open"));
  const auto frame = libreta_logical_frame(shell, libreta_label);
  if (!frame) return std::unexpected(window_failed("the libreta has no frame"));
  const auto displays = libreta_displays(shell);
  const auto display = display_for_frame(*frame, displays);
  if (!display) return std::unexpected(window_failed("no display"));
  const auto [width, height] = libreta_finished_size(settings.load().ui);
  // Finishing never makes the window shorter.
  const LibretaFrame grown =
      clamp_libreta_frame({frame->x, frame->y, width, std::max(height, frame->height)}, display->work);
  if (auto sized = shell.set_inner_size(libreta_label, static_cast<int>(std::lround(grown.width)),
                                        static_cast<int>(std::lround(grown.height)));
      !sized)
    return std::unexpected(window_failed(sized.error().text()));
  if (auto moved = shell.set_position(libreta_label, static_cast<int>(std::lround(grown.x)),
                                      static_cast<int>(std::lround(grown.y)));
      !moved)
    return std::unexpected(window_failed(moved.error().text()));
  return {};
}

}  // namespace orvane::desktop_libreta::commands

namespace orvane::desktop_libreta {

namespace dd = desktop_dispatch;

void bind_libreta_rows(dd::Rows& rows, const LibretaRowServices& services) {
  using namespace commands;
  const auto settings = services.libreta.settings ? services.libreta.settings : desktop_state::Settings::program();
  // Runs `step` with the shell and the application state on the main thread.
  const auto post = [services](auto step) {
    Shell* shell = services.shell ? services.shell() : nullptr;
    if (shell == nullptr) return;
    const std::shared_ptr<desktop_state::AppState> state =
        services.state ? services.state : std::make_shared<desktop_state::AppState>();
    shell->post_to_main([shell, state, step, libreta = services.libreta] { step(*shell, *state, libreta); });
  };
  rows.bind("cmd_libreta_new_note",
            dd::command(dd::optional_key<std::string>("spaceId"), dd::optional_key<bool>("fromMain"),
                        [post](std::optional<std::string> space_id, std::optional<bool> from_main) {
                          post([space_id, main = from_main.value_or(false)](Shell& shell,
                                                                            const desktop_state::AppState& state,
                                                                            const LibretaServices& libreta) {
                            libreta_new_note(shell, state, space_id, main, libreta);
                          });
                        }));
  // True when a libreta comes up: its note's, or, for a recording that began elsewhere
  // (the main window, the tray, a shortcut), a new one beside it, so "Back to recording"
  // and "Add Note…" always land somewhere. False with neither: the page falls back.
  rows.bind("cmd_libreta_show", dd::command([post, services] {
              const bool open = libreta_state().has_value();
              const bool recording = services.state && recording_active(*services.state);
              if (!open && !recording) return false;
              post([](Shell& shell, const desktop_state::AppState& state, const LibretaServices& libreta) {
                if (libreta_state() || !recording_active(state)) open_libreta_window(shell, libreta);
                else open_libreta_beside_recording(shell, libreta);
              });
              return true;
            }));
  rows.bind(
      "cmd_libreta_close", dd::command([post] {
        post([](Shell& shell, const desktop_state::AppState& state, const LibretaServices& libreta) {
          if (recording_active(state)) fold_libreta(shell, state, libreta);
          else close_libreta(shell);
        });
      }));
  rows.bind("cmd_libreta_state", dd::command([services] {
              return dd::answer_record(libreta_state_answer(services.shell ? services.shell() : nullptr));
            }));
  rows.bind("cmd_libreta_context", dd::command([] {
              const auto context = libreta_state();
              return dd::answer_record(json::write(context));
            }));
  rows.bind("cmd_libreta_note_created",
            dd::command(dd::key<std::string>("path"), [](const std::string& path) { set_libreta_note_path(path); }));
  rows.bind("cmd_libreta_set_pinned", dd::command(dd::key<bool>("pinned"), [services, settings](bool pinned) {
              return set_libreta_pinned(services.shell ? services.shell() : nullptr, *settings, pinned);
            }));
  rows.bind(
      "cmd_libreta_remember_size",
      dd::command(dd::key<bool>("finished"), [services, settings](bool finished) -> std::expected<void, UserError> {
        Shell* shell = services.shell ? services.shell() : nullptr;
        if (shell == nullptr)
          return std::unexpected(UserError::make("libreta.window_failed", std::nullopt, "the libreta is not open"));
        return remember_libreta_size(*shell, *settings, finished);
      }));
  rows.bind("cmd_libreta_finish", dd::command([services, settings]() -> std::expected<void, UserError> {
              Shell* shell = services.shell ? services.shell() : nullptr;
              if (shell == nullptr)
                return std::unexpected(UserError::make("libreta.window_failed", std::nullopt, "the libreta is not open"));
              return finish_libreta(*shell, *settings);
            }));
  rows.bind(
      "cmd_libreta_open_in_pellum", dd::command(dd::key<std::string>("path"), [post](const std::string& path) {
        post([path](Shell& shell, const desktop_state::AppState& state, const LibretaServices& libreta) {
          if (recording_active(state)) fold_libreta(shell, state, libreta);
          else close_libreta(shell);
          if (libreta.open_meeting_in_main_window) libreta.open_meeting_in_main_window(path);
        });
      }));
}

}  // namespace orvane::desktop_libreta
