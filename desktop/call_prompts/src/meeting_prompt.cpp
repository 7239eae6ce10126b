// The meeting prompt's window and bookkeeping over the window shell, the application
// state's prompt map and the process's reminders.
#include "orvane/desktop_call_prompts/meeting_prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "orvane/base/i18n.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/meeting_room.hpp"
#include "orvane/desktop_calendar/calendar_rows.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_windows/floating_cards.hpp"

namespace orvane::desktop_call_prompts::call_prompt {

using desktop_state::Shell;

namespace {

using calendar::CalendarEvent;
using calendar::meeting_room::parse_event_time;

constexpr int prompt_width = 388;
constexpr int prompt_height = 232;
// The window's left edge lies this far left of the area's right edge; its transparent
// margin reaches past the edge, so the card itself sits clear of it.
constexpr int prompt_right_inset = 340 + 16 + 24;
constexpr int top_outset = 8;
// The card inside the window's transparent shadow margin, and the gap kept to the libreta.
constexpr int card_left = static_cast<int>(desktop_windows::commands::reminder_card_side);
constexpr int card_top = static_cast<int>(desktop_windows::commands::reminder_card_top);
constexpr int card_width = prompt_width - 2 * card_left;
constexpr int card_height = prompt_height - card_top - static_cast<int>(desktop_windows::commands::reminder_card_bottom);
constexpr int libreta_gap = 12;

void log_line(std::string_view text) { std::fputs(fmt::format("[calendar] {}\n", text).c_str(), stderr); }

std::optional<desktop_state::MonitorArea> prompt_area(const Shell& shell) {
  if (auto area = shell.work_area_of("main")) return area;
  if (auto area = shell.work_area()) return area;
  return shell.primary_monitor();
}

std::optional<desktop_libreta::commands::LibretaFrame> libreta_on_screen(const Shell& shell) {
  if (!shell.has_window("libreta")) return std::nullopt;
  if (const auto visible = shell.is_visible("libreta"); !visible || !*visible) return std::nullopt;
  return desktop_libreta::commands::libreta_logical_frame(shell, "libreta");
}

bool overlaps(double x, double y, const desktop_libreta::commands::LibretaFrame& f) {
  return x < f.x + f.width && x + card_width > f.x && y < f.y + f.height && y + card_height > f.y;
}

// The card moved off the libreta: to its left when the area has room there, else just
// below it, clear of its header.
void step_aside(desktop_state::WindowSpec& spec, double area_left,
                const desktop_libreta::commands::LibretaFrame& libreta) {
  const double x = *spec.x + card_left;
  const double y = *spec.y + card_top;
  if (!overlaps(x, y, libreta)) return;
  const double left = libreta.x - libreta_gap - card_width;
  if (left >= area_left) {
    spec.x = static_cast<int>(std::floor(left)) - card_left;
    return;
  }
  spec.y = static_cast<int>(std::ceil(libreta.y + libreta.height + libreta_gap)) - card_top;
}

// On the main thread: the prompt before it goes, this one's window comes.
void open_window(Shell& shell, std::uint64_t token, const MeetingPromptServices& services,
                 const std::function<void()>& shown) {
  desktop_main::commands::close_meeting_prompt_window(shell);
  if (auto built = shell.create_window(meeting_prompt_window_spec(token, prompt_area(shell), libreta_on_screen(shell)));
      !built) {
    log_line(fmt::format("failed to show meeting prompt: {}", built.error().text()));
    (void)desktop_calendar::commands::take_meeting_prompt(*services.state, token);
    services.reminders->drop(token);
    return;
  }
  log_line("meeting prompt shown");
  if (shown) shown();
}

}  // namespace

bool host_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string_view> link_kind(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::nullopt;
  std::string_view authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.find('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string host = base::text::ascii_lower(authority.substr(0, authority.find(':')));
  const auto& hosts = calendar::MEETING_HOSTS;
  if (host_matches(host, hosts.teams_business) || host_matches(host, hosts.teams_personal)) return "teams";
  if (host == hosts.meet) return "meet";
  if (host_matches(host, hosts.zoom[0]) || host_matches(host, hosts.zoom[1])) return "zoom";
  return std::nullopt;
}

std::optional<std::int64_t> time_until_start(std::string_view start, Clock::time_point now) {
  const auto at = parse_event_time(start);
  if (!at) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(*at - now).count();
  if (left < 1) return 0;
  return (left + 59) / 60;
}

CalendarEvent refreshed_event(CalendarEvent event, Clock::time_point now) {
  if (const auto start = parse_event_time(event.start)) {
    event.start = base::timefmt::rfc3339_local(*start);
    event.minutes_until = std::chrono::duration_cast<std::chrono::seconds>(*start - now).count() / 60;
  }
  if (const auto end = parse_event_time(event.end)) event.end = base::timefmt::rfc3339_local(*end);
  return event;
}

bool event_missing_from(const CalendarEvent& event, const std::vector<CalendarEvent>& events) {
  const std::string identity = calendar::event_identity(event);
  return std::none_of(events.begin(), events.end(),
                      [&](const CalendarEvent& listed) { return calendar::event_identity(listed) == identity; });
}

void ListedMeetings::replace(std::vector<CalendarEvent> events) {
  const std::lock_guard lock(mutex_);
  events_ = std::move(events);
}

void ListedMeetings::add_if_missing(const CalendarEvent& event) {
  const std::lock_guard lock(mutex_);
  if (!events_) events_.emplace();
  if (event_missing_from(event, *events_)) events_->push_back(event);
}

bool ListedMeetings::still_listed(const CalendarEvent& event) const {
  const std::lock_guard lock(mutex_);
  return !events_ || !event_missing_from(event, *events_);
}

ListedMeetings& process_listed_meetings() {
  static ListedMeetings listed;
  return listed;
}

bool event_still_listed(const CalendarEvent& event) { return process_listed_meetings().still_listed(event); }

bool reminder_dismissed(const CalendarEvent& event) {
  return process_reminders().is_muted(calendar::event_identity(event));
}

desktop_state::WindowSpec meeting_prompt_window_spec(std::uint64_t token,
                                                     std::optional<desktop_state::MonitorArea> area,
                                                     std::optional<desktop_libreta::commands::LibretaFrame> libreta) {
  desktop_state::WindowSpec spec;
  spec.label = std::string(meeting_prompt_label);
  spec.page = fmt::format("meeting-prompt.html?t={}", token);
  spec.title = std::string(base::i18n::tr("Upcoming Meeting"));
  spec.width = prompt_width;
  spec.height = prompt_height;
  spec.x = 1060;
  spec.y = 17;
  if (area && area->scale > 0) {
    const double s = area->scale;
    spec.x = static_cast<int>(area->x / s + std::max(area->width / s - prompt_right_inset, 0.0));
    spec.y = static_cast<int>(area->y / s - top_outset);
  }
  if (libreta) step_aside(spec, area && area->scale > 0 ? area->x / area->scale : 0.0, *libreta);
  desktop_state::make_floating_card(spec);
  return spec;
}

bool show_meeting_prompt(const MeetingPromptServices& services, const CalendarEvent& event,
                         std::function<void()> shown) {
  if (services.state && services.state->recording_active->load()) return false;
  Shell* shell = services.shell ? services.shell() : nullptr;
  if (shell == nullptr) {
    log_line("failed to show meeting prompt: the window shell is not running");
    return false;
  }
  const std::uint64_t token = services.reminders->next_token();
  if (!services.state) {
    log_line("AppState missing; skipping meeting prompt");
    return false;
  }
  const auto kind = link_kind(event.url.value_or(""));
  desktop_calendar::commands::store_meeting_prompt(
      *services.state, token,
      {event.title, event.minutes_until, event.url, kind ? std::optional<std::string>(*kind) : std::nullopt});
  services.listed->add_if_missing(event);
  services.reminders->show(token, event);
  // Window work belongs to the main thread; the tray's refresh must not wait for it.
  shell->post_to_main([shell, token, services, shown = std::move(shown)] { open_window(*shell, token, services, shown); });
  return true;
}

namespace {

void close_withdrawn(const MeetingPromptServices& services, std::string_view why) {
  if (Shell* shell = services.shell ? services.shell() : nullptr)
    shell->post_to_main([shell] { desktop_main::commands::close_meeting_prompt_window(*shell); });
  log_line(fmt::format("meeting reminder withdrawn: {}", why));
}

}  // namespace

void withdraw_changed_reminder(const MeetingPromptServices& services, const std::vector<CalendarEvent>& events) {
  services.listed->replace(events);
  if (services.reminders->withdraw_if_missing(events)) close_withdrawn(services, "the meeting changed");
}

void withdraw_recorded_reminder(const MeetingPromptServices& services, const CalendarEvent& event) {
  if (services.reminders->withdraw_for(event)) close_withdrawn(services, "the meeting is recording");
}

}  // namespace orvane::desktop_call_prompts::call_prompt

namespace orvane::desktop_call_prompts::commands {

std::expected<void, call_prompt::CallPromptError> start_recording_from_reminder(
    desktop_state::AppState& state, const calendar::CalendarEvent& event,
    const desktop_recording::commands::RecordingStartServices& services) {
  desktop_recording::commands::StartArguments args;
  args.intent = "call";
  args.title = event.title;
  args.calendar_event = call_prompt::refreshed_event(event, base::timefmt::Clock::now());
  args.origin = "meeting_reminder";
  auto started = desktop_recording::commands::start_recording(state, args, services);
  if (!started) return std::unexpected(call_prompt::CallPromptError::NotStarted{std::move(started.error())});
  if (started->disclosure) {
    desktop_recording::commands::ask_consent_in_main_window(services, *started->disclosure, args);
    return std::unexpected(call_prompt::CallPromptError::ConsentFirst{});
  }
  return {};
}

}  // namespace orvane::desktop_call_prompts::commands
