// The libreta's window steps over the window shell and its two slots.
#include "orvane/desktop_libreta/libreta_window.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"

namespace orvane::desktop_libreta::commands {

using desktop_state::Shell;

namespace {

config::Config settings(const LibretaServices& services) {
  if (!services.settings) return {};
  return services.settings->load();
}

double scale_of(const Shell& shell, std::string_view label) {
  const auto monitor = shell.monitor_of(label);
  return monitor && monitor->scale > 0 ? monitor->scale : 1.0;
}

void log_failure(std::string_view what, const desktop_state::ShellResult& result) {
  if (!result) spdlog::warn("libreta: {}: {}", what, result.error().text());
}

// The libreta alone comes forward: bringing the application (its main window) first
// would map a main window the user closed and leave it the keyboard once the libreta
// goes, where it belongs to the program the user was in.
void show_and_focus(Shell& shell) {
  log_failure("show", shell.show_window(libreta_label));
  log_failure("focus", shell.focus_window(libreta_label));
}

LibretaContext note_context(std::optional<std::string> space_id) {
  LibretaContext context;
  context.kind = "note";
  context.space_id = std::move(space_id);
  context.generation = next_libreta_generation();
  return context;
}

// A reminder already on screen at the corner the libreta opens at keeps its card
// uncovered: the new window goes beside it.
LibretaFrame clear_of_cards(const Shell& shell, const LibretaFrame& frame, const LibretaServices& services) {
  if (!services.cards_on_screen) return frame;
  const std::vector<LibretaFrame> cards = services.cards_on_screen();
  if (cards.empty()) return frame;
  const std::vector<LibretaDisplay> displays = libreta_displays(shell);
  return libreta_clear_of(frame, cards, display_for_frame(frame, displays)->work);
}

bool blank(const std::optional<std::string>& text) {
  return !text || base::text::trim_white_space(*text).empty();
}

}  // namespace

bool recording_active(const desktop_state::AppState& state) {
  const auto set = [](const desktop_state::Flag& flag) { return flag != nullptr && flag->load(); };
  return set(state.recording_active) || set(state.recording_starting);
}

std::optional<LibretaFrame> libreta_logical_frame(const Shell& shell, std::string_view label) {
  const auto position = shell.outer_position(label);
  if (!position) {
    spdlog::debug("libreta: no position for {}: {}", label, position.error().text());
    return std::nullopt;
  }
  const auto size = shell.outer_size(label);
  if (!size) {
    spdlog::debug("libreta: no size for {}: {}", label, size.error().text());
    return std::nullopt;
  }
  const double s = scale_of(shell, label);
  return LibretaFrame{position->x / s, position->y / s, size->width / s, size->height / s};
}

std::vector<LibretaDisplay> libreta_displays(const Shell& shell) {
  return libreta_displays(shell.displays());
}

LibretaPoint cursor_position_logical(const Shell& shell) {
  const auto pointer = shell.pointer_position();
  if (!pointer) return {};
  const auto monitor = shell.monitor_at(pointer->x, pointer->y);
  const double s = monitor && monitor->scale > 0 ? monitor->scale : 1.0;
  return {pointer->x / s, pointer->y / s};
}

void create_libreta_window(Shell& shell, const LibretaFrame& frame, bool focus,
                           const LibretaServices& services) {
  const config::Config config = settings(services);
  desktop_state::WindowSpec spec;
  spec.label = std::string(libreta_label);
  spec.page = "libreta.html";
  spec.title = "Pellum · Note";
  const LibretaFrame placed = clear_of_cards(shell, frame, services);
  spec.x = static_cast<int>(std::lround(placed.x));
  spec.y = static_cast<int>(std::lround(placed.y));
  spec.width = static_cast<int>(std::lround(placed.width));
  spec.height = static_cast<int>(std::lround(placed.height));
  spec.min_width = static_cast<int>(libreta_min_width);
  spec.min_height = static_cast<int>(libreta_min_height);
  spec.always_on_top = config.ui.libreta_pinned;
  spec.hidden_from_screen_share = config.privacy.hide_from_screen_share;
  // Unfocused, the window comes up without taking the keyboard from a call.
  spec.focused = focus;
  if (auto built = shell.create_window(spec); !built) {
    std::fputs(fmt::format("[libreta] could not open: {}\n", built.error().text()).c_str(), stderr);
    return;
  }
  if (focus) show_and_focus(shell);
}

void place_libreta_window(Shell& shell, bool from_recording, bool anchor_flag,
                          const std::optional<LibretaFrame>& call_window, const LibretaServices& services) {
  LibretaPlacementInput in;
  in.displays = libreta_displays(shell);
  in.cursor = cursor_position_logical(shell);
  const auto [width, height] = settings(services).ui.libreta_open_size();
  in.width = width;
  in.height = height;
  in.from_recording = from_recording;
  in.anchor_flag = anchor_flag;
  in.call_window = call_window;
  // The main window anchors only when it is shown and not minimized.
  if (shell.has_window("main") && shell.is_visible("main").value_or(false) &&
      !shell.is_minimized("main").value_or(false))
    in.main_window = libreta_logical_frame(shell, "main");

  const LibretaPlacement placed = plan_libreta_placement(in);
  if (!placed.frame) {
    set_libreta_folded(true);
    if (placed.remembered) remember_libreta_frame(*placed.remembered);
    return;
  }
  create_libreta_window(shell, *placed.frame, placed.focus, services);
}

bool bring_libreta_forward(Shell& shell) {
  if (!shell.has_window(libreta_label)) return false;
  if (shell.is_minimized(libreta_label).value_or(false))
    log_failure("unminimize", shell.unminimize_window(libreta_label));
  show_and_focus(shell);
  return true;
}

void open_libreta_window(Shell& shell, const LibretaServices& services) {
  if (!set_libreta_folded(false)) return;
  if (bring_libreta_forward(shell)) return;
  const std::vector<LibretaDisplay> displays = libreta_displays(shell);
  LibretaFrame frame;
  if (const auto remembered = remembered_libreta_frame()) {
    frame = clamp_libreta_frame(*remembered, display_for_frame(*remembered, displays)->work);
  } else {
    const auto [width, height] = settings(services).ui.libreta_open_size();
    frame = default_libreta_frame(display_under(cursor_position_logical(shell), displays), width, height);
  }
  create_libreta_window(shell, frame, true, services);
}

void fold_libreta(Shell& shell, const desktop_state::AppState& state, const LibretaServices& services) {
  if (shell.has_window(libreta_label)) {
    if (const auto frame = libreta_logical_frame(shell, libreta_label)) remember_libreta_frame(*frame);
    log_failure("hide", shell.hide_window(libreta_label));
  }
  set_libreta_folded(true);
  if (services.sync_recording_pill) services.sync_recording_pill(recording_active(state));
}

void close_libreta(Shell& shell) {
  set_libreta_state(std::nullopt);
  // Destroyed, not closed: the close button's hook must not run again.
  if (shell.has_window(libreta_label)) log_failure("close", shell.close_window(libreta_label));
}

void emit_libreta_context(Shell& shell, const LibretaContext& context, bool focus) {
  set_libreta_state(context);
  if (auto sent = shell.emit("libreta:context", std::to_string(context.generation), libreta_label); !sent)
    spdlog::warn("libreta:context could not be sent: {}", sent.error().text());
  if (focus && shell.has_window(libreta_label)) show_and_focus(shell);
}

void close_folded_libreta(Shell& shell, const desktop_state::AppState& state) {
  if (recording_active(state)) return;
  const auto context = libreta_state();
  if (!context || !context->folded) return;
  shell.post_to_main([&shell] { close_libreta(shell); });
}

bool libreta_is_focused(const Shell& shell) {
  if (!shell.has_window(libreta_label)) return false;
  const auto focused = shell.is_focused(libreta_label);
  if (!focused) {
    spdlog::debug("libreta: focus unknown: {}", focused.error().text());
    return false;
  }
  return *focused;
}

void emit_libreta_open_in_app(Shell& shell) {
  if (auto sent = shell.emit("libreta:open-in-pellum", "null", libreta_label); !sent)
    spdlog::warn("libreta:open-in-pellum could not be sent: {}", sent.error().text());
}

void libreta_new_note(Shell& shell, const desktop_state::AppState& state,
                      std::optional<std::string> space_id, bool from_main, const LibretaServices& services) {
  if (!shell.has_window(libreta_label)) {
    set_libreta_state(note_context(std::move(space_id)));
    place_libreta_window(shell, false, from_main, std::nullopt, services);
    return;
  }
  // The recording's note stays on screen.
  if (recording_active(state)) {
    open_libreta_window(shell, services);
    return;
  }
  emit_libreta_context(shell, note_context(std::move(space_id)), true);
}

void open_libreta_for_recording(Shell& shell, const LibretaRecordingStart& start,
                                const LibretaServices& services) {
  if (start.skip) return;
  LibretaContext context;
  context.kind = "recording";
  context.generation = next_libreta_generation();
  context.title = !blank(start.title) ? start.title : start.event_title;
  context.attendees = start.attendees;
  context.app = start.from_call ? start.app_name : std::nullopt;
  context.from_call = start.from_call;
  shell.post_to_main([&shell, context, start, services] {
    if (shell.has_window(libreta_label)) {
      emit_libreta_context(shell, context, !start.from_call);
      return;
    }
    set_libreta_state(context);
    std::optional<LibretaFrame> call_window;
    if (start.from_call && start.app_id && services.meeting_window_of)
      call_window = services.meeting_window_of(*start.app_id, start.app_name.value_or(""));
    place_libreta_window(shell, true, start.from_call, call_window, services);
    // A pill already shown for this recording steps off the new window.
    if (services.sync_recording_pill) services.sync_recording_pill(true);
  });
}

void open_libreta_beside_recording(Shell& shell, const LibretaServices& services) {
  LibretaContext context;
  context.kind = "recording";
  context.generation = next_libreta_generation();
  if (shell.has_window(libreta_label)) {
    emit_libreta_context(shell, context, true);
    return;
  }
  set_libreta_state(context);
  open_libreta_window(shell, services);
}

void on_libreta_close_requested(Shell& shell, const desktop_state::AppState& state,
                                const LibretaServices& services) {
  if (recording_active(state)) {
    fold_libreta(shell, state, services);
    return;
  }
  std::optional<std::uint64_t> before;
  if (const auto context = libreta_state()) before = context->generation;
  // Queued by the shell: the page hears it after the close event has returned.
  if (auto sent = shell.emit("libreta:close-requested", "null", libreta_label); !sent)
    spdlog::warn("libreta:close-requested could not be sent: {}", sent.error().text());
  // On the shell's timer, so a quit during the grace drops the close with the shell.
  auto then = [&shell, before] {
    std::optional<std::uint64_t> now;
    if (const auto context = libreta_state()) now = context->generation;
    // The page closed or replaced its note meanwhile: it decided.
    if (now != before) return;
    close_libreta(shell);
  };
  // Without the timer the page alone decides: nothing is forced closed.
  if (auto timed = shell.post_to_main_after(libreta_close_grace, std::move(then)); !timed)
    spdlog::warn("libreta: the close grace could not start: {}", timed.error().text());
}

}  // namespace orvane::desktop_libreta::commands
