// The calendar-side rows: the automations' sample, the AI apps' selection, the prompt.
#include "orvane/desktop_calendar/calendar_rows.hpp"

#include <string>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/events_automations/payload.hpp"

namespace orvane::desktop_calendar::commands {

const json::Record<UpcomingMeeting>& UpcomingMeeting::json_record() {
  using U = UpcomingMeeting;
  static const json::Record<U> r{"UpcomingMeeting",
                                 {json::required("title", &U::title), json::required("minutesUntil", &U::minutes_until),
                                  json::optional("url", &U::url), json::optional("provider", &U::provider)}};
  return r;
}

void store_meeting_prompt(const desktop_state::AppState& state, std::uint64_t token, const UpcomingMeeting& meeting) {
  const std::string text = json::dump(json::write(meeting));
  state.pending_meeting_prompts->with([&](auto& prompts) {
    // A page that never asked leaves its entry behind: the oldest make room.
    while (!prompts.empty() && prompts.size() >= meeting_prompts_kept) prompts.erase(prompts.begin());
    prompts.insert_or_assign(token, text);
  });
}

std::optional<UpcomingMeeting> take_meeting_prompt(const desktop_state::AppState& state, std::uint64_t token) {
  auto text = state.pending_meeting_prompts->with([&](auto& prompts) -> std::optional<std::string> {
    auto node = prompts.extract(token);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  if (!text) return std::nullopt;
  auto meeting = json::read<UpcomingMeeting>(*text);
  if (!meeting) {
    // Only store_meeting_prompt writes here; a text it did not write is dropped.
    base::diag::logger("orvane_desktop::meeting_prompt")->warn("pending prompt {} unreadable: {}", token,
                                                              meeting.error().text());
    return std::nullopt;
  }
  return std::move(*meeting);
}

std::mutex& mcp_selection_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<std::vector<std::string>, google_calendar::CalendarError> stop_sharing_all_meetings() {
  const std::lock_guard hold(mcp_selection_lock());
  if (auto written = agents::pellum_mcp::write_selection_at(agents::pellum_mcp::default_selection_path(), {});
      !written)
    return std::unexpected(google_calendar::CalendarError::SelectionNotWritten{std::move(written.error())});
  return std::vector<std::string>{};
}

std::string sample_payload_text() { return events_automations::sample_payload().dump(2); }

}  // namespace orvane::desktop_calendar::commands

namespace orvane::desktop_calendar {

namespace dd = desktop_dispatch;

void bind_calendar_rows(dd::Rows& rows) {
  rows.bind("cmd_automations_sample_payload", dd::command([] { return commands::sample_payload_text(); }));
  rows.bind("cmd_pellum_mcp_stop_sharing_all", dd::command([] { return commands::stop_sharing_all_meetings(); }));
  // The token is read before the state, so a call without one says so first.
  rows.bind("cmd_get_meeting_prompt",
            dd::command(dd::key<std::uint64_t>("token"), dd::state<desktop_state::AppState>(),
                        [](std::uint64_t token, const std::shared_ptr<desktop_state::AppState>& state) {
                          return commands::take_meeting_prompt(*state, token);
                        }));
}

}  // namespace orvane::desktop_calendar
