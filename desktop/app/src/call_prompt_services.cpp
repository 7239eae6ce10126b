#include "call_prompt_services.hpp"

#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/meeting_room.hpp"
#include "orvane/desktop_call_prompts/meeting_reminders.hpp"
#include "orvane/desktop_calls/call_detection.hpp"

namespace orvane::desktop_app {

desktop_call_prompts::call_detect::PromptHost program_prompt_host(const ShellAccess& shell, const StartedApp& app) {
  desktop_call_prompts::call_detect::PromptHost host;
  host.shell = shell;
  host.state = app.managed.state;
  host.settings = app.settings;
  return host;
}

desktop_call_prompts::call_detect::RoomOfferServices program_room_offer_services(const ShellAccess& shell,
                                                                                 const StartedApp& app) {
  desktop_call_prompts::call_detect::RoomOfferServices s;
  s.prompt = program_prompt_host(shell, app);
  s.front_tab = desktop_call_prompts::call_detect::system_front_tab;
  s.reminder_key = []() -> std::optional<std::string> {
    const auto event = desktop_call_prompts::call_prompt::process_reminders().pending_event();
    if (!event || !event->url) return std::nullopt;
    const auto room = calendar::meeting_room::room_from_url(*event->url);
    if (!room) return std::nullopt;
    return room->key();
  };
  s.log_event = [](std::string_view action, std::string_view app, std::string_view process, nlohmann::json details) {
    desktop_calls::call_detect::log_event("info", action, app, process, details);
  };
  s.calendar_events = [] {
    auto events = calendar::events_overlapping_now();
    auto upcoming = calendar::upcoming_events_read(20).events;
    events.insert(events.end(), std::make_move_iterator(upcoming.begin()), std::make_move_iterator(upcoming.end()));
    return events;
  };
  return s;
}

std::shared_ptr<desktop_call_prompts::call_detect::RoomOffers> program_room_offers(const ShellAccess& shell,
                                                                                   const StartedApp& app) {
  return std::make_shared<desktop_call_prompts::call_detect::RoomOffers>(program_room_offer_services(shell, app));
}

}  // namespace orvane::desktop_app
