// The recording pill's window steps and commands over the window shell. Sizes and
// places are logical pixels; the shell answers physical ones with the scale of the
// window's monitor.
#include "orvane/desktop_recording/recording_pill.hpp"

#include <cmath>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_libreta/libreta_state.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_state/response_records.hpp"
#include "orvane/desktop_windows/floating_cards.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::PillOrientation;
using desktop_state::Shell;
using desktop_windows::commands::PillPoint;

namespace fs = std::filesystem;
namespace lt = live::live_transcript;

namespace {

constexpr std::string_view pill_page = "recording-pill.html";
constexpr std::string_view pill_title = "Pellum · Recording";

int whole(double v) { return static_cast<int>(std::lround(v)); }

config::Config settings(const RecordingPillServices& services) {
  return services.settings ? services.settings->load() : config::Config{};
}

RecordingPillState& pill_of(const RecordingPillServices& services) {
  return services.pill != nullptr ? *services.pill : recording_pill_state();
}

// What the shell knows of the open pill, in logical pixels.
struct PillWindow {
  double scale = 1.0;
  PillPoint position;
  desktop_windows::commands::PillArea area;
};

double scale_of(const Shell& shell) {
  if (const auto monitor = shell.monitor_of(recording_pill_label); monitor && monitor->scale > 0) return monitor->scale;
  if (const auto area = shell.work_area_of(recording_pill_label); area && area->scale > 0) return area->scale;
  return 1.0;
}

std::expected<PillWindow, PillError> read_pill_window(const Shell& shell) {
  if (!shell.has_window(recording_pill_label)) return std::unexpected(PillError::NotOpen{});
  PillWindow w;
  w.scale = scale_of(shell);
  const auto corner = shell.outer_position(recording_pill_label);
  if (!corner) return std::unexpected(std::move(corner.error()));
  w.position = {corner->x / w.scale, corner->y / w.scale};
  auto area = shell.work_area_of(recording_pill_label);
  if (!area) area = shell.work_area();
  w.area = desktop_windows::commands::logical_pill_area(area);
  return w;
}

// `p` moved off the libreta where one is shown and off the meeting reminder's card: all
// stand at the top right by default, and the pill would cover the libreta's header and
// the reminder's close.
PillPoint clear_of_cards(const Shell& shell, PillPoint p, double width,
                         const desktop_windows::commands::PillArea& area) {
  std::vector<desktop_windows::commands::PillArea> others;
  // A folded libreta is hidden, and the pill stands in its place.
  if (shell.has_window(desktop_libreta::commands::libreta_label) &&
      shell.is_visible(desktop_libreta::commands::libreta_label).value_or(false))
    if (const auto frame =
            desktop_libreta::commands::libreta_logical_frame(shell, desktop_libreta::commands::libreta_label))
      others.push_back({frame->x, frame->y, frame->width, frame->height});
  if (const auto card = desktop_windows::commands::reminder_card_on_screen(shell)) others.push_back(*card);
  return desktop_windows::commands::pill_clear_of(p, width, others, area);
}

std::expected<void, PillError> place(Shell& shell, double width, double height,
                                     PillPoint at) {
  if (auto sized = shell.set_inner_size(recording_pill_label, whole(width), whole(height)); !sized)
    return std::unexpected(std::move(sized.error()));
  if (auto moved = shell.set_position(recording_pill_label, whole(at.x), whole(at.y)); !moved)
    return std::unexpected(std::move(moved.error()));
  return {};
}

std::expected<void, PillError> fit(Shell& shell, RecordingPillState& pill, double requested) {
  if (!shell.has_window(recording_pill_label)) return std::unexpected(PillError::NotOpen{});
  const double next = desktop_windows::commands::pill_fit_width(requested);
  const std::lock_guard expansion(pill.expansion_mutex);
  const double old = pill.current_width();
  if (pill.expansion) {
    // The collapse puts the pill back at the anchor: keep its right edge there.
    pill.store_width(next);
    if (pill.expansion->right_edge) pill.expansion->anchor.x = old + pill.expansion->anchor.x - next;
    return {};
  }
  const double scale = scale_of(shell);
  const auto inner = shell.inner_size(recording_pill_label);
  if (!inner) return std::unexpected(std::move(inner.error()));
  pill.store_width(next);
  const double width = inner->width / scale;
  const double height = inner->height / scale;
  if (std::abs(width - next) < 0.5 && std::abs(height - desktop_windows::commands::pill_height) < 0.5) return {};
  const auto window = read_pill_window(shell);
  if (!window) return std::unexpected(window.error());
  const PillPoint moved{fitted_pill_x(window->position.x, width, next, window->area),
                                                   window->position.y};
  return place(shell, next, desktop_windows::commands::pill_height,
               clear_of_cards(shell, clamp_pill_position(moved, next, window->area), next, window->area));
}

}  // namespace

double RecordingPillState::current_width() {
  const std::lock_guard lock(width_mutex);
  return width;
}

void RecordingPillState::store_width(double w) {
  const std::lock_guard lock(width_mutex);
  width = w;
}

RecordingPillState& recording_pill_state() {
  static RecordingPillState pill;
  return pill;
}

desktop_state::WindowSpec recording_pill_window(const config::Config& config,
                                                PillPoint position, double width) {
  desktop_state::WindowSpec spec;
  spec.label = recording_pill_label;
  spec.page = pill_page;
  spec.title = pill_title;
  spec.width = whole(width);
  spec.height = whole(desktop_windows::commands::pill_height);
  spec.x = whole(position.x);
  spec.y = whole(position.y);
  desktop_state::make_floating_card(spec);
  spec.hidden_from_screen_share = config.privacy.hide_from_screen_share;
  return spec;
}

void create_recording_pill(Shell& shell, RecordingPillState& pill, const config::Config& config) {
  if (shell.has_window(recording_pill_label)) return;
  const desktop_windows::commands::PillArea area = desktop_windows::commands::logical_pill_area(shell.work_area());
  const double width = pill.current_width();
  std::optional<PillPoint> remembered;
  if (const auto& at = config.ui.recording_pill_position)
    remembered = PillPoint{(*at)[0], (*at)[1]};
  const PillPoint position = clear_of_cards(shell, initial_pill_position(remembered, width, area), width, area);
  if (auto built = shell.create_window(recording_pill_window(config, position, width)); !built)
    fmt::print(stderr, "[recording-pill] could not show: {}\n", built.error().text());
}

namespace {

// A libreta opened after the pill: the collapsed pill moves off it (an expanded one is
// left as the user opened it).
void keep_recording_pill_clear(Shell& shell, RecordingPillState& pill) {
  const auto window = read_pill_window(shell);
  if (!window) return;
  const std::lock_guard lock(pill.expansion_mutex);
  if (pill.expansion) return;
  const double width = pill.current_width();
  const PillPoint clear = clear_of_cards(shell, window->position, width, window->area);
  if (clear == window->position) return;
  if (auto moved = shell.set_position(recording_pill_label, whole(clear.x), whole(clear.y)); !moved)
    fmt::print(stderr, "[recording-pill] could not move: {}\n", moved.error().text());
}

}  // namespace

void close_recording_pill(Shell& shell, RecordingPillState& pill) {
  {
    const std::lock_guard lock(pill.expansion_mutex);
    pill.expansion.reset();
  }
  // The shell destroys it on the main thread; a pill already gone is no error.
  if (shell.has_window(recording_pill_label)) (void)shell.close_window(recording_pill_label);
}

bool recording_pill_wanted(const PillWish& wish) {
  return wish.capture_active && (wish.started_from_call || wish.pill_setting || wish.libreta_folded);
}

void sync_recording_pill(const RecordingPillServices& services, bool capture_active) {
  Shell* shell = services.shell ? services.shell() : nullptr;
  if (shell == nullptr) return;
  const bool present = shell->has_window(recording_pill_label);
  const config::Config config = settings(services);
  const auto libreta = desktop_libreta::commands::libreta_state();
  PillWish wish;
  wish.capture_active = capture_active;
  wish.started_from_call = services.state != nullptr && services.state->started_from_call->load();
  wish.pill_setting = config.ui.recording_pill;
  wish.libreta_folded = libreta && libreta->folded;
  if (!capture_active && services.state != nullptr)
    desktop_libreta::commands::close_folded_libreta(*shell, *services.state);
  const bool wanted = recording_pill_wanted(wish);
  RecordingPillState& pill = pill_of(services);
  if (wanted && !present) {
    shell->post_to_main([shell, &pill, config] { create_recording_pill(*shell, pill, config); });
  } else if (!wanted && present) {
    close_recording_pill(*shell, pill);
  } else if (wanted) {
    shell->post_to_main([shell, &pill] { keep_recording_pill_clear(*shell, pill); });
  }
}

std::expected<void, PillError> fit_recording_pill(Shell& shell, RecordingPillState& pill,
                                                  double requested) {
  auto fitted = fit(shell, pill, requested);
  if (!fitted) fmt::print(stderr, "[recording-pill] could not fit: {}\n", fitted.error().text());
  return fitted;
}

std::expected<PillOrientation, PillError> expand_recording_pill(Shell& shell,
                                                                               RecordingPillState& pill,
                                                                               bool expanded) {
  const auto window = read_pill_window(shell);
  if (!window) return std::unexpected(window.error());
  const std::lock_guard lock(pill.expansion_mutex);
  const double width = pill.current_width();
  if (expanded) {
    const PillPoint anchor = pill.expansion ? pill.expansion->anchor : window->position;
    const desktop_windows::commands::PillPanelPlan plan = plan_pill_panel(anchor, width, window->area);
    pill.expansion = plan.expansion;
    if (auto placed = place(shell, desktop_windows::commands::pill_panel_width,
                            desktop_windows::commands::pill_panel_height, plan.position);
        !placed)
      return std::unexpected(placed.error());
    return PillOrientation{plan.expansion.right_edge ? "right" : "left",
                                          plan.expansion.bottom_edge ? "bottom" : "top"};
  }
  const std::optional<desktop_windows::commands::PillExpansion> was = pill.expansion;
  pill.expansion.reset();
  if (auto placed = place(shell, width, desktop_windows::commands::pill_height, was ? was->anchor : window->position);
      !placed)
    return std::unexpected(placed.error());
  return PillOrientation{"left", "top"};
}

std::expected<void, PillError> remember_recording_pill_position(Shell& shell, RecordingPillState& pill,
                                                                const desktop_state::Settings& settings) {
  const auto window = read_pill_window(shell);
  if (!window) return std::unexpected(window.error());
  PillPoint corner = window->position;
  {
    const std::lock_guard lock(pill.expansion_mutex);
    if (pill.expansion) {
      corner = collapsed_pill_corner(corner, *pill.expansion, pill.current_width());
      pill.expansion->anchor = corner;
    }
  }
  // Strictly: a lenient load of a malformed file would save the defaults over it.
  auto config = settings.load_strict();
  if (!config) return std::unexpected(PillError::SettingsUnreadable{config.error()});
  config->ui.recording_pill_position = std::array<double, 2>{std::round(corner.x), std::round(corner.y)};
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(PillError::SettingsNotSaved{std::move(saved.error())});
  return {};
}

std::expected<desktop_state::LiveTranscriptSince, PillError> live_transcript_since(bool live,
                                                                                   const lt::LiveSessionStatus& status,
                                                                                   std::uint64_t since_line,
                                                                                   const ReadLinesSince& read) {
  desktop_state::LiveTranscriptSince answer{"off", {}, since_line, std::nullopt};
  if (!live) return answer;
  if (!status.active) {
    if (status.recording_sidecar_disabled) return answer;
    answer.state = status.diagnostic ? "unavailable" : "starting";
    answer.detail = status.diagnostic;
    return answer;
  }
  auto lines = read(since_line);
  if (!lines) return std::unexpected(PillError::LiveFeed{std::move(lines.error())});
  if (status.recording_sidecar_disabled) return answer;
  for (const auto& line : *lines) {
    answer.lines.push_back(
        json::write(desktop_state::commands::LiveTranscriptLine{line.line, line.offset_ms, line.speaker, line.text}));
    answer.next_line = std::max(answer.next_line, line.line);
  }
  answer.state = !lines->empty() || since_line > 0 ? "live" : "listening";
  answer.detail = status.diagnostic;
  return answer;
}

}  // namespace orvane::desktop_recording::commands
