// Meeting links routed to their notes and held for the pages.
#include "orvane/desktop_calendar/meeting_links.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar_notes/meeting_link.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_state/library_paths.hpp"

namespace orvane::desktop_calendar::commands {

namespace meeting_link = calendar_notes::meeting_link;

const json::Record<PendingMeetingLink>& PendingMeetingLink::json_record() {
  static const json::Record<PendingMeetingLink> r{"PendingMeetingLink",
                                                  {json::optional("path", &PendingMeetingLink::path),
                                                   json::optional("notice", &PendingMeetingLink::notice)}};
  return r;
}

MeetingLinkSlot& process_meeting_link_slot() {
  static MeetingLinkSlot slot;
  return slot;
}

void open_meeting_link(const std::vector<std::string>& urls, const MeetingLinkServices& services) {
  const config::Config config = services.settings->load();
  bool kept = false;
  for (const auto& url : urls) {
    auto routed = meeting_link::route(config, url);
    if (!routed && routed.error().error == meeting_link::MeetingLinkError::Ambiguous) {
      // Either note could be the wrong meeting: the page says why none opened, naming them.
      services.slot->set(PendingMeetingLink{std::nullopt, meeting_link::link_refusal_text(routed.error(), config.output_dir)});
      kept = true;
      continue;
    }
    if (!routed) {
      // A library too large to search through may still hold the meeting: "not found"
      // would be a wrong answer, so the link is left unanswered.
      if (routed.error().error == meeting_link::MeetingLinkError::LibraryTooLarge)
        spdlog::warn("a meeting link was not followed: {}", meeting_link::meeting_link_error_text(routed.error().error));
      continue;
    }
    PendingMeetingLink link;
    if (*routed) link.path = desktop_state::commands::path_text(**routed);
    services.slot->set(std::move(link));
    kept = true;
  }
  if (services.show_main_window) services.show_main_window();
  if (kept && services.emit_open) services.emit_open();
}

void deliver_meeting_link(PendingMeetingLink link, const MeetingLinkServices& services) {
  services.slot->set(std::move(link));
  if (services.show_main_window) services.show_main_window();
  if (services.emit_open) services.emit_open();
}

std::optional<PendingMeetingLink> take_meeting_link(MeetingLinkSlot& slot) {
  return slot.with([](std::optional<PendingMeetingLink>& pending) { return std::exchange(pending, std::nullopt); });
}

void bind_meeting_link_rows(desktop_dispatch::Rows& rows, MeetingLinkSlot* slot) {
  rows.bind("cmd_meeting_link_take", desktop_dispatch::command([slot]() -> json::Json {
              auto link = take_meeting_link(*slot);
              return link ? json::write(*link) : json::Json(nullptr);
            }));
}

}  // namespace orvane::desktop_calendar::commands
