// The notebook window's main-thread steps over the window shell.
#include "orvane/desktop/libreta_window.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

namespace orvane::desktop::commands {

namespace {

constexpr std::string_view libreta_label = "libreta";

bool recording(const AppState& state) {
  const auto set = [](const Flag& flag) { return flag != nullptr && flag->load(); };
  return set(state.recording_active) || set(state.recording_starting);
}

void store(const LibretaRequest& request, const LibretaServices& services) {
  if (services.lock_libreta_state) services.lock_libreta_state(request);
}

void place(bool from_main, const std::optional<WindowFrame>& anchor, const LibretaServices& services) {
  if (services.place_libreta_window) services.place_libreta_window(from_main, anchor);
}

}  // namespace

std::uint64_t next_libreta_request_number() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

void emit_libreta_context(Shell& shell, const LibretaRequest& request, bool show, const LibretaServices& services) {
  store(request, services);
  if (auto sent = shell.emit("libreta:context", std::to_string(request.request_number), libreta_label); !sent)
    spdlog::warn("libreta:context could not be sent: {}", sent.error().text());
  if (!show || !shell.has_window(libreta_label)) return;
  if (auto shown = shell.show_window(libreta_label); !shown)
    spdlog::debug("libreta not shown: {}", shown.error().text());
  if (auto focused = shell.focus_window(libreta_label); !focused)
    spdlog::debug("libreta not focused: {}", focused.error().text());
}

void libreta_new_note(Shell& shell, const AppState& state, std::optional<std::string> space_id, bool from_main,
                      const LibretaServices& services) {
  LibretaRequest request{"note", std::move(space_id), next_libreta_request_number(), std::nullopt};
  if (!shell.has_window(libreta_label)) {
    store(request, services);
    place(from_main, std::nullopt, services);
    return;
  }
  if (recording(state)) {
    if (services.open_libreta_window) services.open_libreta_window();
    return;
  }
  emit_libreta_context(shell, request, true, services);
}

void libreta_open_for_recording(Shell& shell, const LibretaRequest& request, bool focus,
                                const LibretaServices& services) {
  if (shell.has_window(libreta_label)) {
    emit_libreta_context(shell, request, focus, services);
    return;
  }
  store(request, services);
  std::optional<WindowFrame> anchor;
  if (request.app && services.meeting_window_of) anchor = services.meeting_window_of(*request.app);
  place(false, anchor, services);
}

void libreta_follow_up(const AppState& state, const LibretaServices& services) {
  if (recording(state) || !services.window_operation_pending || !services.window_operation_pending()) return;
  if (!services.run_on_libreta_window) return;
  if (auto ran = services.run_on_libreta_window(); !ran)
    spdlog::debug("the notebook's window operation did not run: {}", ran.error().text());
}

}  // namespace orvane::desktop::commands
