// The palette window's lifecycle over the shell, and the one-time notice of its keys.
#include "orvane/desktop_windows/palette_window.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>

#include "orvane/base/i18n.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/desktop_main/shortcut_accelerators.hpp"

namespace orvane::desktop_windows::commands {

namespace {

namespace fs = std::filesystem;
using L = PaletteLifecycle;
constexpr std::string_view palette_label = "palette";
constexpr std::string_view marker_name = "palette_first_run_shown";

void say(std::string_view line) { std::fputs(fmt::format("[palette] {}\n", line).c_str(), stderr); }

L lifecycle(std::uint8_t value) { return value > 3 ? L::Closing : static_cast<L>(value); }
std::uint8_t byte(L value) { return static_cast<std::uint8_t>(value); }

}  // namespace

desktop_state::WindowSpec palette_window_spec() {
  desktop_state::WindowSpec spec;
  spec.label = std::string(palette_label);
  spec.page = "palette/index.html";
  spec.title = std::string(base::i18n::tr("Pellum Palette"));
  spec.width = 640;
  spec.height = 420;
  spec.center = true;
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.hidden_from_screen_share = true;
  spec.visible = true;
  spec.focused = true;
  return spec;
}

void mark_palette_open(desktop_state::AppState& state) { state.palette_lifecycle->set(byte(L::Open)); }

void show_palette_window(desktop_state::Shell& shell, desktop_state::AppState& state) {
  if (shell.has_window(palette_label)) {
    if (auto shown = shell.show_window(palette_label); !shown) say(fmt::format("show failed: {}", shown.error().text()));
    if (auto focused = shell.focus_window(palette_label); !focused)
      say(fmt::format("focus failed: {}", focused.error().text()));
    mark_palette_open(state);
    return;
  }
  if (auto built = shell.create_window(palette_window_spec()); !built) {
    say(fmt::format("failed to build palette window: {}", built.error().text()));
    state.palette_lifecycle->set(byte(L::Closed));
    return;
  }
  mark_palette_open(state);
}

void toggle_palette(desktop_state::Shell& shell, desktop_state::AppState& state) {
  enum class Next { show, close, nothing };
  const Next next = state.palette_lifecycle->with([&state](std::uint8_t& value) {
    switch (lifecycle(value)) {
      case L::Closed: value = byte(L::Opening); return Next::show;
      case L::Opening: return Next::nothing;
      case L::Open: value = byte(L::Closing); return Next::close;
      case L::Closing: state.palette_reopen_requested->store(true); return Next::nothing;
    }
    return Next::nothing;
  });
  if (next == Next::show) show_palette_window(shell, state);
  if (next == Next::close) palette_close(shell, state);
}

void palette_close(desktop_state::Shell& shell, desktop_state::AppState& state) {
  if (shell.has_window(palette_label))
    if (auto closed = shell.close_window(palette_label); !closed)
      say(fmt::format("failed to destroy palette window: {}", closed.error().text()));
  const bool reopen = state.palette_lifecycle->with([&state](std::uint8_t& value) {
    value = byte(L::Closed);
    return state.palette_reopen_requested->exchange(false);
  });
  if (!reopen) return;
  const bool opening = state.palette_lifecycle->with([](std::uint8_t& value) {
    if (lifecycle(value) != L::Closed) return false;
    value = byte(L::Opening);
    return true;
  });
  if (opening) show_palette_window(shell, state);
}

void show_palette_first_run_notice(const desktop_state::AppState& state, const fs::path& data_dir,
                                   const ShowNotice& show) {
  const fs::path marker = data_dir / marker_name;
  struct stat st {};
  if (::lstat(marker.c_str(), &st) == 0) return;
  // Off now: the notice waits for a start with the shortcut on.
  if (!state.palette_shortcut_enabled->load()) return;
  const std::string body =
      fmt::format("Press {} to open the new command palette. Disable in Settings if it conflicts with your other apps.",
                  desktop_main::shortcut_manager::shortcut_display_text(state.palette_shortcut->get()));
  if (!show || !show(std::string(base::i18n::tr("Pellum command palette")), body)) {
    say("first-run notification failed: the notification was not shown (will retry on next launch)");
    return;
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (auto written = base::util::write_atomic(marker, "shown\n"); !written)
    say(fmt::format("could not write first-run marker {}: {}", marker.string(), written.error().text()));
}

}  // namespace orvane::desktop_windows::commands
