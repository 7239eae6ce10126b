// The change check of one Google calendar: only the item ids and the tokens are asked
// for, so a poll that finds nothing moves little data.
#include <fmt/format.h>

#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/desktop_calendar/google_api.hpp"

namespace orvane::desktop_calendar::calendar_changes {
namespace {

using cloud::cloud_auth::percent_encode;
using google_calendar::text_member;
using json::Json;

}  // namespace

std::vector<ChangeCheckInput> change_check_inputs(const std::vector<WatchedCalendar>& watched,
                                                  const std::optional<std::set<std::string>>& skip_keys,
                                                  const std::map<std::string, std::string>& access_tokens,
                                                  const std::map<std::string, std::string>& sync_tokens,
                                                  TimePoint now) {
  std::vector<ChangeCheckInput> inputs;
  for (const WatchedCalendar& calendar : watched) {
    if (skip_keys && skip_keys->contains(calendar.calendar_key)) continue;
    const auto token = access_tokens.find(calendar.account_id);
    if (token == access_tokens.end()) continue;
    const auto sync = sync_tokens.find(calendar.calendar_key);
    inputs.push_back({token->second, calendar.google_calendar_id, calendar.calendar_key,
                      sync == sync_tokens.end() ? std::nullopt : std::optional(sync->second), now});
  }
  return inputs;
}

std::expected<ChangeCheckResult, GoogleApiError> check_once(const ChangeCheckInput& input,
                                                            const std::optional<std::string>& sync_token) {
  std::string first_page =
      google_calendar::events_url(input.google_calendar_id) +
      "?singleEvents=false&maxResults=2500&fields=" + percent_encode("nextPageToken,nextSyncToken,items(id)");
  if (sync_token)
    first_page += "&syncToken=" + percent_encode(*sync_token);
  else
    first_page +=
        "&timeMin=" +
        percent_encode(base::timefmt::format_rfc3339_z(base::timefmt::to_utc(input.now - std::chrono::days(1))));
  bool changed = false;
  std::optional<std::string> page;
  for (;;) {
    auto answer = google_calendar::api_get(page ? first_page + "&pageToken=" + percent_encode(*page) : first_page,
                                           input.access_token);
    if (!answer) {
      // Google forgets sync tokens (410) and refuses ones it cannot read (400).
      const auto status = answer.error().http_status;
      if (sync_token && (status == 410 || status == 400))
        return ChangeCheckResult{input.calendar_key, ChangeOutcome::NoSyncToken, std::nullopt};
      return std::unexpected(std::move(answer.error()));
    }
    if (answer->is_object() && answer->contains("items") && (*answer)["items"].is_array() &&
        !(*answer)["items"].empty())
      changed = true;
    if (auto next = text_member(*answer, "nextPageToken")) {
      page = std::string(*next);
      continue;
    }
    auto next_sync = text_member(*answer, "nextSyncToken");
    if (!next_sync) return ChangeCheckResult{input.calendar_key, ChangeOutcome::NoSyncToken, std::nullopt};
    return ChangeCheckResult{input.calendar_key,
                             changed && sync_token ? ChangeOutcome::Changed : ChangeOutcome::Unchanged,
                             std::string(*next_sync)};
  }
}

std::expected<ChangeCheckResult, GoogleApiError> check_calendar(const ChangeCheckInput& input) {
  auto first = check_once(input, input.sync_token);
  if (!first) return first;
  switch (first->outcome) {
    case ChangeOutcome::NoSyncToken: {
      auto baseline = check_once(input, std::nullopt);
      if (!baseline) return baseline;
      if (baseline->outcome != ChangeOutcome::NoSyncToken) baseline->outcome = ChangeOutcome::Changed;
      return baseline;
    }
    case ChangeOutcome::Changed:
      return first;
    case ChangeOutcome::Unchanged:
      // The first check of a calendar has nothing to compare with: a change.
      if (!input.sync_token) first->outcome = ChangeOutcome::Changed;
      return first;
  }
  return first;
}

}  // namespace orvane::desktop_calendar::calendar_changes
