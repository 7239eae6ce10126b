// Share links as the pages use them: a meeting read for sharing with its eligibility,
// the content a link publishes under its size limit, the link record the pages get,
// creating, publishing again and stopping links, a meeting's share state (which also
// stops the link of a meeting that may no longer be shared and completes a token whose
// creation was interrupted), and the background pass that stops the links of meetings
// that left the library. Every hosted call goes through `ShareApi` with the session of
// `authorized_session`; nothing leaves this computer for a meeting that is not shareable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/cloud/share.hpp"
#include "orvane/desktop_accounts/cloud_session.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_sharing/sharing.hpp"
#include "orvane/desktop_sharing/sharing_replies.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_sharing::sharing {

// The most `Content::to_json` may hold.
inline constexpr std::size_t max_content_bytes = 129'024;

struct ShareableMeeting {
  search::AuthorizedMeetingSnapshot meeting;
  std::string key;  // meeting_spaces::meeting_key
  std::string body;  // after the front matter
  ShareEligibility eligibility = ShareEligibility::Shareable;
};

// The service's name of an eligibility.
cloud::cloud_share::ShareEligibility hosted_eligibility(ShareEligibility eligibility);

// Restricted meetings are read too (their state says so); a note that does not read
// or lies outside the meetings folder is "cloud.share_failed" under "share.read".
std::expected<ShareableMeeting, UserError> read_shareable_meeting(const std::filesystem::path& note,
                                                                  const config::Config& config);
// "cloud.share_private" ("not shareable") unless shareable, "cloud.share_too_large"
// ("over the size limit") above `max_content_bytes`; both under "share.content".
std::expected<cloud::cloud_share::Content, UserError> share_content(const ShareableMeeting& meeting,
                                                                    const cloud::cloud_share::Include& include);

// The service's failure as the user sees it, logged under `step`. A refused session is
// ended here when `services` is given and it is still the current one.
UserError map_share_error(const desktop_accounts::cloud_account::CloudServices* services,
                          const desktop_accounts::cloud_account::HeldSession& held,
                          const cloud::cloud_share::ShareError& error, std::string_view step);

// The view with `url` (only for an active link whose confirmed token is here) and
// `outdated` (the shareable meeting's content changed since it was published).
ShareLinkRecord share_entry(const cloud::cloud_share::ShareView& view, const ShareableMeeting* meeting);

// The first active link of the meeting; none is "cloud.share_gone" ("no active link").
std::expected<cloud::cloud_share::ShareView, UserError> active_share(
    const desktop_accounts::cloud_account::CloudServices& services,
    const desktop_accounts::cloud_account::AuthorizedSession& session, std::string_view client_id);

// The meeting's state as the service sees it now.
std::expected<ShareStateResponse, UserError> share_state(const desktop_accounts::cloud_account::CloudServices& services,
                                                         const std::filesystem::path& note);
// A link's creation with the signed-in `session`: the service's create call sends
// `request` with the token it is given. `services` and `session` must outlive the steps.
CreateServices create_steps(const desktop_accounts::cloud_account::CloudServices& services,
                            const desktop_accounts::cloud_account::AuthorizedSession& session,
                            cloud::cloud_share::CreateRequest request);
std::expected<ShareStateResponse, UserError> create_share(
    const desktop_accounts::cloud_account::CloudServices& services, const std::filesystem::path& note,
    const cloud::cloud_share::Include& include, std::optional<std::uint32_t> expires_days,
    const std::optional<std::string>& owner_name);
std::expected<ShareStateResponse, UserError> update_share(
    const desktop_accounts::cloud_account::CloudServices& services, const std::filesystem::path& note,
    const cloud::cloud_share::Include& include, const std::optional<std::string>& owner_name);

// The account's active links.
std::expected<ShareListResponse, UserError> share_overview(
    const desktop_accounts::cloud_account::CloudServices& services);
// Each stop sends "owner" and deletes the stopped link's token.
std::expected<ShareListResponse, UserError> stop_link(const desktop_accounts::cloud_account::CloudServices& services,
                                                      std::string_view share_id);
std::expected<ShareListResponse, UserError> stop_all_links(
    const desktop_accounts::cloud_account::CloudServices& services);
std::expected<ShareStateResponse, UserError> stop_meeting_share(
    const desktop_accounts::cloud_account::CloudServices& services, const std::filesystem::path& note);

// The note's share key; none outside the meetings folder or without a settings file.
std::optional<std::string> meeting_share_key(const desktop_state::Settings& settings,
                                             const std::filesystem::path& note);
// A meeting left the library: its ledger entries are marked, then a pass starts on its
// own thread. No key does nothing.
void mark_shares_removed(const std::optional<std::string>& key);

// One pass over the ledger against the account's links; the number stopped. Nothing is
// asked while the ledger is empty or nobody is signed in. `services` gives the account;
// a refused session is not ended here.
std::expected<std::size_t, UserError> reconcile_pass(const desktop_accounts::cloud_account::CloudServices& services);
// A pass's steps with the signed-in `held` session and the settings it read; a refused
// listing is also kept in `list_failed`. The arguments must outlive the steps.
ReconcileServices reconcile_steps(const desktop_accounts::cloud_account::CloudServices& services,
                                  const desktop_accounts::cloud_account::AuthorizedSession& held,
                                  const config::Config& config, std::optional<UserError>& list_failed);
// A pass on a detached thread, its result dropped.
void spawn_reconcile();

// cmd_share_preview (`meetingPath`, `include`), cmd_share_create (`meetingPath`,
// `include`, optional `expiresDays`, `ownerName`), cmd_share_update (`meetingPath`,
// `include`, optional `ownerName`), cmd_share_state (`meetingPath`), cmd_share_list,
// cmd_share_stop_link (`shareId`), cmd_share_stop_all, cmd_share_stop (`meetingPath`).
void bind_share_rows(desktop_dispatch::Rows& rows, desktop_accounts::cloud_account::CloudServices services);

}  // namespace orvane::desktop_sharing::sharing
