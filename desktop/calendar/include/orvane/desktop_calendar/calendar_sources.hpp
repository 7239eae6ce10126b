// The calendar record the pages show: the sources in force and how each is connected,
// the Google accounts and every calendar, the merged coming events of Google and the
// system calendar, and a settings file that did not load. The reader never asks Google
// or the calendar helper itself: it joins (or starts) the shared Google refresh and the
// shared system-calendar read, waits for each a bounded time, and reads what they left.
// Also the on-demand Google refresh and the start-up warm-up.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_calendar/calendar_error.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_state/platform_read_slot.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar::calendar_feed {

// The process's shared read of the system calendar (`macos_snapshot` as its job).
desktop_state::calendar_feed::PlatformReadSlot<google_calendar::MacosSnapshot>& macos_read_slot();

}  // namespace orvane::desktop_calendar::calendar_feed

namespace orvane::desktop_calendar::google_calendar {

// Waits for the Google refresh at most `cached_wait` when the state has a last update,
// else at most `first_wait` (zero: not at all); waits for the system calendar at most
// 1.5 s. Blocking. A lock here never fails, so the record always comes; callers still
// turn a failure text into the calendar's UserError (or into no events). Each of these
// reads the program's settings through `settings`.
std::expected<json::Json, CalendarError> read_calendar_sources(
    const std::shared_ptr<const desktop_state::Settings>& settings, std::chrono::milliseconds cached_wait,
    std::chrono::milliseconds first_wait);
// The pages' reader: no wait when Google data is there, 1.5 s when there is none.
std::expected<json::Json, CalendarError> merged_events_future(
    const std::shared_ptr<const desktop_state::Settings>& settings);
// The record's `sources` (null without one), or its failure as the calendar's UserError.
std::expected<json::Json, UserError> sources_status(const std::shared_ptr<const desktop_state::Settings>& settings);

// One Google refresh waited for to its end, joined when one runs; none when Google is
// off, has no account, or nothing went wrong. A fresh outcome and an active back-off
// answer without a request.
Outcome refresh_google_now(const std::shared_ptr<const desktop_state::Settings>& settings);
// The start-up task: the saved feed into the state, then one refresh.
void startup_warmup(const std::shared_ptr<const desktop_state::Settings>& settings);

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar::commands {

// `cmd_upcoming_meetings`: the record's events, [] when the read fails.
json::Json upcoming_meetings_answer(const std::expected<json::Json, google_calendar::CalendarError>& record);
// `cmd_calendar_snapshot`: the whole record, or its failure as the calendar's UserError.
std::expected<json::Json, UserError> calendar_snapshot_answer(
    std::expected<json::Json, google_calendar::CalendarError> record);

}  // namespace orvane::desktop_calendar::commands
