// The dictation overlay's place, its showing and hiding, and the anchor the user moved it to.
#include "orvane/desktop_dictation/dictation_overlay.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/core.h>
#include <thread>

#include "orvane/base/diag.hpp"
#include "orvane/base/i18n.hpp"
#include "orvane/platform/x11_session.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::Shell;

namespace {

auto log() { return base::diag::logger("orvane_desktop::dictation"); }

Shell* running_shell(const DictationServices& services) {
  return services.shell ? services.shell() : nullptr;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<HudArea> logical(const std::optional<desktop_state::MonitorArea>& area) {
  if (!area || area->scale <= 0 || area->width <= 0 || area->height <= 0) return std::nullopt;
  const double s = area->scale;
  return HudArea{area->x / s, area->y / s, area->width / s, area->height / s};
}

desktop_state::WindowSpec overlay_spec(HudOrigin origin) {
  desktop_state::WindowSpec spec;
  spec.label = std::string(dictation_overlay_label);
  spec.page = "dictation-overlay.html";
  spec.title = std::string(base::i18n::tr("Dictation"));
  spec.width = hud_width;
  spec.height = hud_height;
  spec.x = static_cast<int>(origin.x);
  spec.y = static_cast<int>(origin.y);
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.skip_taskbar = true;
  spec.always_on_top = true;
  // The text goes to the window the user works in: the overlay never takes the keyboard,
  // neither when it is mapped nor when it is clicked.
  spec.focused = false;
  spec.accept_focus = false;
  return spec;
}

}  // namespace

HudOrigin hud_origin(std::string_view anchor, const HudArea& a) {
  const double w = hud_width;
  const double h = hud_height;
  double x = a.x + (a.width - w) / 2;
  if (anchor == "top_left" || anchor == "bottom_left")
    x = a.x + hud_margin;
  else if (anchor == "top_right" || anchor == "bottom_right")
    x = a.x + a.width - w - hud_margin;
  const double y =
      anchor.size() >= 7 && starts_with(anchor, "bottom_") ? a.y + a.height - h - hud_margin : a.y + hud_margin;
  return {std::clamp(x, a.x, a.x + std::max(a.width - w, 0.0)), std::clamp(y, a.y, a.y + std::max(a.height - h, 0.0))};
}

HudArea hud_area(const Shell& shell) {
  if (shell.has_window("main")) {
    if (auto area = logical(shell.work_area_of("main"))) return *area;
  }
  if (auto area = logical(shell.work_area())) return *area;
  return {};
}

void show_dictation_overlay(Shell& shell, const config::Config& config) {
  const HudOrigin origin = hud_origin(config.ui.dictation_hud_anchor, hud_area(shell));
  const std::string label(dictation_overlay_label);
  desktop_state::ShellResult shown;
  // Built once and reused: a new web view per dictation would make every start wait
  // for its page.
  if (shell.has_window(label)) {
    shown = shell.set_position(label, static_cast<int>(origin.x), static_cast<int>(origin.y));
    if (shown) shown = shell.show_window(label);
    if (shown) (void)shell.set_keep_above(label, true);
  } else {
    shown = shell.create_window(overlay_spec(origin));
  }
  if (!shown) {
    std::fprintf(stderr, "[dictation] overlay failed: %s\n", shown.error().text().c_str());
    return;
  }
  std::fprintf(stderr, "[dictation] overlay shown\n");
}

void finish_overlay_lifecycle(const DictationServices& services, const std::optional<DictationSession>& session) {
  const auto target = session ? session->target : std::nullopt;
  const auto hidden = session ? std::optional(session->main_window_hidden) : std::nullopt;
  if (services.log_focus) services.log_focus("finish_overlay_lifecycle_start", target, hidden, std::nullopt);
  if (Shell* shell = running_shell(services);
      shell != nullptr && shell->has_window(dictation_overlay_label)) {
    if (auto closed = shell->hide_window(dictation_overlay_label); !closed) {
      log()->warn("could not close dictation overlay: {}", closed.error().text());
      if (services.log_focus) services.log_focus("overlay_close_failed", target, hidden, closed.error().text());
    }
  }
  // The window going away must no longer hold the focus when it is handed back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!session) return;
  // The target first: the main window, mapped while it holds the keyboard, goes under it
  // rather than over it until the refocus.
  if (services.restore_target_focus) services.restore_target_focus(target);
  restore_main_window(services, *session);
  if (services.log_focus) services.log_focus("finish_overlay_lifecycle_done", target, hidden, std::nullopt);
}

void restore_main_window(const DictationServices& services, const DictationSession& session) {
  if (!session.main_window_hidden) return;
  Shell* shell = running_shell(services);
  if (shell == nullptr || !shell->has_window("main")) return;
  // Shown, not focused: the keyboard stays with the application the text went to.
  auto shown = shell->show_window_inactive("main");
  if (shown && session.main_window_position)
    shown = shell->set_window_position("main", session.main_window_position->x, session.main_window_position->y);
  if (!shown) {
    log()->warn("could not give back the main window after dictation: {}", shown.error().text());
    if (services.log_focus)
      services.log_focus("main_window_restore_failed", session.target, true, shown.error().text());
    return;
  }
  if (services.log_focus) services.log_focus("main_window_restored", session.target, true, std::nullopt);
}

void give_back_main_window(const DictationServices& services) {
  auto hid = services.session->with([](std::optional<DictationSession>& s) -> std::optional<DictationSession> {
    if (!s || !s->main_window_hidden) return std::nullopt;
    DictationSession taken = *s;
    s->main_window_hidden = false;
    return taken;
  });
  if (hid) restore_main_window(services, *hid);
}

void dismiss_dictation_overlay(const DictationServices& services, std::optional<std::uint64_t> seen) {
  std::optional<DictationSession> stale;
  auto session = services.session->with([&](std::optional<DictationSession>& s) {
    if (s && seen && *seen < s->start_revision) {
      stale = s;
      return std::optional<DictationSession>();
    }
    return std::exchange(s, std::nullopt);
  });
  if (stale) {
    if (services.log_focus)
      services.log_focus("overlay_dismiss_stale", stale->target, stale->main_window_hidden,
                         fmt::format("seen={} started={}", *seen, stale->start_revision));
    return;
  }
  finish_overlay_lifecycle(services, session);
}

std::string hud_anchor_at(const desktop_state::PhysicalPosition& position, const desktop_state::PhysicalSize& size,
                          const desktop_state::MonitorArea& work) {
  const double s = work.scale > 0 ? work.scale : 1.0;
  const auto relative = [s](double pos, double extent, double area_pos, double area_extent) {
    const double value = (pos / s + extent / s * 0.5 - area_pos / s) / std::max(area_extent / s, 1.0);
    return std::clamp(value, 0.0, 1.0);
  };
  const double across = relative(position.x, size.width, work.x, work.width);
  const double down = relative(position.y, size.height, work.y, work.height);
  const std::string_view half = down >= 0.5 ? "bottom" : "top";
  const std::string_view third = across < 1.0 / 3 ? "left" : across > 2.0 / 3 ? "right" : "center";
  return fmt::format("{}_{}", half, third);
}

std::expected<std::string, DictationCommandError> remember_dictation_hud_position(const DictationServices& services) {
  // Wayland tells no window where it stands.
  if (!platform::x11::x11_session())
    return std::unexpected(
        DictationCommandError::Message{"Remembering the Dictation HUD position is not available on this platform."});
  Shell* shell = running_shell(services);
  if (shell == nullptr || !shell->has_window(dictation_overlay_label))
    return std::unexpected(DictationCommandError::Message{"Dictation HUD is not open"});
  const auto work = shell->work_area_of(dictation_overlay_label);
  if (!work) return std::unexpected(DictationCommandError::Message{"Could not identify the Dictation HUD monitor"});
  const auto position = shell->outer_position(dictation_overlay_label);
  if (!position) return std::unexpected(DictationCommandError::HudUnmeasured{position.error()});
  const auto size = shell->outer_size(dictation_overlay_label);
  if (!size) return std::unexpected(DictationCommandError::HudUnmeasured{size.error()});
  const std::string anchor = hud_anchor_at(*position, *size, *work);

  const auto settings = services.settings ? services.settings : desktop_state::Settings::program();
  // A settings file that does not read is left as it is, not saved back as defaults.
  auto config = settings->load_strict();
  if (!config) return std::unexpected(DictationCommandError::SettingsUnreadable{config.error()});
  config->ui.dictation_hud_anchor = anchor;
  if (auto saved = config->save_to(settings->path()); !saved)
    return std::unexpected(DictationCommandError::SettingsNotSaved{saved.error()});
  return anchor;
}

}  // namespace orvane::desktop_dictation::commands
