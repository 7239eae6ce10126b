// The call prompt's window: it follows the prompt state through updates queued on the
// main thread, and never takes the focus from the call the user is in.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "orvane/config/config.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"

namespace orvane::desktop_call_prompts::call_prompt {

using desktop_state::Shell;

namespace {

constexpr int width = 428;
constexpr int height = 208;
// The left edge sits this far from the monitor's right edge: the window's last 8
// pixels lie beyond it, as the prompt has always been placed.
constexpr int right_inset = 420;

bool hide_from_screen_share(const PromptHost& host) {
  return host.settings_file()->load().privacy.hide_from_screen_share;
}

}  // namespace

CallPromptView prompt_state(const PromptHost& host) {
  return host.prompts->with([](const CallPromptState& s) { return call_detect::prompt_view(s); });
}

void emit_prompt_state(const PromptHost& host) {
  if (Shell* shell = host.running_shell())
    (void)shell->emit("call:prompt", json::dump(json::write(prompt_state(host))));
  schedule_prompt_window(host);
}

void schedule_prompt_window(const PromptHost& host) {
  if (Shell* shell = host.running_shell()) shell->post_to_main([host] { update_prompt_window(host); });
}

desktop_state::WindowSpec prompt_window_spec(std::optional<desktop_state::MonitorArea> monitor, bool hide_from_share) {
  desktop_state::WindowSpec spec;
  spec.label = std::string(window_label);
  spec.page = "call-prompt.html";
  spec.title = "Pellum · Record this call?";
  spec.width = width;
  spec.height = height;
  spec.x = 1020;
  spec.y = 346;
  if (monitor && monitor->scale > 0) {
    const double s = monitor->scale;
    spec.x = static_cast<int>(monitor->x / s + std::max(monitor->width / s - right_inset, 0.0));
    spec.y = static_cast<int>(monitor->y / s + std::max((monitor->height / s - height) / 2, 0.0));
  }
  desktop_state::make_floating_card(spec);
  spec.hidden_from_screen_share = hide_from_share;
  return spec;
}

void update_prompt_window(const PromptHost& host) {
  Shell* shell = host.running_shell();
  if (shell == nullptr) return;
  const bool exists = shell->has_window(window_label);
  if (!prompt_state(host).visible || host.recording_or_starting()) {
    if (exists) (void)shell->hide_window(window_label);
    return;
  }
  if (exists) {
    (void)shell->show_window(window_label);
    return;
  }
  std::optional<desktop_state::MonitorArea> monitor = shell->monitor_of("main");
  if (!monitor) monitor = shell->primary_monitor();
  // The next update tries again.
  if (auto built = shell->create_window(prompt_window_spec(monitor, hide_from_screen_share(host))); !built)
    spdlog::warn("could not show non-activating call prompt: {}", built.error().text());
}

void attach_calendar_event(const PromptHost& host, std::string_view meeting_key, calendar::CalendarEvent event) {
  const bool attached = host.prompts->with([&](CallPromptState& s) {
    if (!s.prompt || s.prompt->meeting_key != meeting_key || s.prompt->calendar_event) return false;
    s.prompt->calendar_event = std::move(event);
    s.bump();
    return true;
  });
  if (attached) emit_prompt_state(host);
}

}  // namespace orvane::desktop_call_prompts::call_prompt
