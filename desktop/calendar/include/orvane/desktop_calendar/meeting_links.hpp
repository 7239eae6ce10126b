// The application's own meeting links, "pellum://meeting/<id>": on Linux they arrive as
// the arguments of a later start, which the running program is handed. A link is routed
// to its note and held as the one pending link; the main window comes forward, the
// pages hear "meeting-link:open" and take the link once with cmd_meeting_link_take.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_calendar::commands {

// The note a link resolved to; none when the link was a meeting link whose meeting is
// not in the library, or, with `notice`, one that names more than one note.
struct PendingMeetingLink {
  std::optional<std::string> path;
  std::optional<std::string> notice;

  static const json::Record<PendingMeetingLink>& json_record();
  bool operator==(const PendingMeetingLink&) const = default;
};

using MeetingLinkSlot = desktop_state::Guarded<std::optional<PendingMeetingLink>>;
MeetingLinkSlot& process_meeting_link_slot();

struct MeetingLinkServices {
  MeetingLinkSlot* slot = &process_meeting_link_slot();
  // The program's settings, read leniently: the library the links resolve in. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<void()> show_main_window;
  // Sends "meeting-link:open" (null) to the pages; a failure is theirs to miss.
  std::function<void()> emit_open;
};

// Each meeting link among `urls` in turn replaces the pending one (other links are
// passed over, and so is one the library was too large to search through); the main
// window comes forward either way, and the pages are told once when a link was kept.
void open_meeting_link(const std::vector<std::string>& urls, const MeetingLinkServices& services);

// A link another window routed already: kept, the main window forward, the pages told.
void deliver_meeting_link(PendingMeetingLink link, const MeetingLinkServices& services);

// The pending link, leaving none: a second take answers none.
std::optional<PendingMeetingLink> take_meeting_link(MeetingLinkSlot& slot);

// cmd_meeting_link_take: the pending link, or null.
void bind_meeting_link_rows(desktop_dispatch::Rows& rows, MeetingLinkSlot* slot = &process_meeting_link_slot());

}  // namespace orvane::desktop_calendar::commands
