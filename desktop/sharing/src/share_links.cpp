// Share links over the hosted service: the meeting read and its eligibility, the
// published content, the link record, creation, update, state, stops and the ledger's
// reconciliation pass.
#include "orvane/desktop_sharing/share_links.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud_sync/share_content.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_sharing/cloud_sync.hpp"
#include "orvane/desktop_sharing/sharing.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::desktop_sharing::sharing {
namespace {

namespace fs = std::filesystem;
namespace cs = cloud::cloud_share;
namespace spaces = calendar::meeting_spaces;
using cloud::cloud_sync::CloudError;
using cloud_account::cloud_user_error;
using cs::ShareStatus;
using cs::ShareView;
using desktop_accounts::cloud_account::AuthorizedSession;
using desktop_accounts::cloud_account::CloudServices;

config::Config load_config(const CloudServices& services) { return services.settings->load(); }

cs::ShareApi api_of(const AuthorizedSession& session) { return {session.endpoint, session.held.session.access_token}; }

// What a new link shows unless the user chooses otherwise.
cs::Include default_include() { return {true, true, true, true, false, false}; }

UserError signed_out(std::string_view step) { return cloud_user_error("cloud.session_expired", "signed out", step); }

// The session a command that must talk to the service needs; signed out is refused.
std::expected<desktop_accounts::cloud_account::AuthorizedSession, UserError> signed_in(const CloudServices& services,
                                                                                       std::string_view step) {
  auto session = desktop_accounts::cloud_account::authorized_session(services.record());
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::unexpected(signed_out(step));
  return std::move(**session);
}

std::expected<std::string, UserError> client_of(const CloudServices& services, const AuthorizedSession& session,
                                                std::string_view key) {
  auto device = cloud_account::sharing_device_id(services.record(), session.held.generation,
                                                 session.held.session.user.id);
  if (!device) return std::unexpected(std::move(device.error()));
  return cloud_sync::client_id(*device, key);
}

bool refused(const cs::ShareError& error) { return std::holds_alternative<cs::ShareRefusal>(error.value); }

bool unauthorized(const cs::ShareError& error) {
  const auto* cloud = std::get_if<CloudError>(&error.value);
  return cloud != nullptr && std::holds_alternative<CloudError::Unauthorized>(cloud->value);
}

UserError stop_failed_error(const CloudServices& services, const desktop_accounts::cloud_account::HeldSession& held,
                            const cs::ShareError& error) {
  if (refused(error) || unauthorized(error)) return map_share_error(&services, held, error, "share.stop");
  return cloud_user_error("cloud.share_stop_failed", error.detail(), "share.stop");
}

std::string web_base() {
  std::string base = cloud::cloud_sync::web_base();
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// Far above one person's library; a folder beyond it is not swept.
constexpr std::size_t max_swept_entries = 1'000'000;

// The client ids of every meeting note in the folder for this device; none when the
// folder cannot be walked to its end.
std::optional<std::set<std::string>> present_client_ids(const fs::path& meetings, std::string_view device) {
  std::set<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(meetings, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  std::size_t seen = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (++seen > max_swept_entries) {
      spdlog::warn("share sweep skipped: {} holds more than {} entries", meetings.string(), max_swept_entries);
      return std::nullopt;
    }
    if (!it->is_regular_file(ec) || it->path().extension() != ".md") continue;
    if (auto key = spaces::meeting_key(meetings, it->path())) out.insert(cloud_sync::client_id(device, *key));
  }
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

cs::ShareEligibility hosted_eligibility(ShareEligibility eligibility) {
  switch (eligibility) {
    case ShareEligibility::Shareable: return cs::ShareEligibility::Normal;
    case ShareEligibility::Private: return cs::ShareEligibility::Restricted;
    case ShareEligibility::OutOfCloud: return cs::ShareEligibility::Excluded;
    case ShareEligibility::NotMeeting: break;
  }
  return cs::ShareEligibility::NotMeeting;
}

std::expected<ShareableMeeting, UserError> read_shareable_meeting(const fs::path& note, const config::Config& config) {
  auto read = search::read_authorized_meeting(note, config, true);
  if (!read) return std::unexpected(cloud_user_error("cloud.share_failed", read.error().text(), "share.read"));
  auto key = spaces::meeting_key(config.output_dir, read->path);
  if (!key) return std::unexpected(cloud_user_error("cloud.share_failed", key.error().message, "share.read"));

  const auto& fm = read->frontmatter;
  ShareEligibility eligibility = ShareEligibility::Shareable;
  if (fm.type != note::markdown::ContentType::Meeting || fm.capture == note::markdown::CapturePolicy::None) {
    eligibility = ShareEligibility::NotMeeting;
  } else if (fm.sensitivity == note::markdown::Sensitivity::Restricted) {
    eligibility = ShareEligibility::Private;
  } else {
    const auto settings = cloud::cloud_sync::load_settings(desktop_accounts::cloud_account::cloud_folder());
    if (auto store = spaces::load(config.output_dir)) {
      const auto assigned = store->assignments.find(*key);
      if (assigned != store->assignments.end() &&
          std::ranges::find(settings.excluded_spaces, assigned->second.space) != settings.excluded_spaces.end())
        eligibility = ShareEligibility::OutOfCloud;
    }
  }
  std::string body(note::markdown::split_frontmatter(read->content).body);
  return ShareableMeeting{std::move(*read), std::move(*key), std::move(body), eligibility};
}

std::expected<cs::Content, UserError> share_content(const ShareableMeeting& meeting, const cs::Include& include) {
  if (meeting.eligibility != ShareEligibility::Shareable)
    return std::unexpected(cloud_user_error("cloud.share_private", "not shareable", "share.content"));
  cs::Content content = cloud_sync::content_from_meeting(meeting.meeting.frontmatter, meeting.body, include);
  if (content.to_json().size() > max_content_bytes)
    return std::unexpected(cloud_user_error("cloud.share_too_large", "over the size limit", "share.content"));
  return content;
}

UserError map_share_error(const CloudServices* services, const desktop_accounts::cloud_account::HeldSession& held,
                          const cs::ShareError& error, std::string_view step) {
  if (const auto* refusal = std::get_if<cs::ShareRefusal>(&error.value)) {
    switch (*refusal) {
      case cs::ShareRefusal::Private: return cloud_user_error("cloud.share_private", "Private", step);
      case cs::ShareRefusal::TooLarge: return cloud_user_error("cloud.share_too_large", "TooLarge", step);
      case cs::ShareRefusal::Exists: return cloud_user_error("cloud.share_exists", "Exists", step);
      case cs::ShareRefusal::NotFound: return cloud_user_error("cloud.share_gone", "Gone", step);
      case cs::ShareRefusal::RateLimited: return cloud_user_error("cloud.share_rate_limited", "RateLimited", step);
      case cs::ShareRefusal::Invalid: break;
    }
    return cloud_user_error("cloud.share_failed", "Invalid", step);
  }
  const auto& cloud = std::get<CloudError>(error.value);
  if (std::holds_alternative<CloudError::Network>(cloud.value))
    return cloud_user_error("network.offline", cloud.detail(), step);
  if (std::holds_alternative<CloudError::Unauthorized>(cloud.value)) {
    if (services != nullptr)
      desktop_accounts::cloud_account::end_rejected_session(
          services->record(), [services] { services->changed(); }, held.generation, held.revision);
    return cloud_user_error("cloud.session_expired", "unauthorized", step);
  }
  return cloud_user_error("cloud.share_failed", cloud.detail(), step);
}

ShareLinkRecord share_entry(const ShareView& view, const ShareableMeeting* meeting) {
  ShareLinkRecord out{view, std::nullopt, false};
  if (view.status != ShareStatus::Active) return out;
  if (const auto held = read_held(view.meeting_client_id); held && held->share_id == view.id) {
    // Without a web application there is no page to link to.
    if (const std::string base = web_base(); !base.empty()) out.url = base + "/s/" + held->token;
  }
  if (meeting != nullptr && meeting->eligibility == ShareEligibility::Shareable)
    out.outdated = cloud_sync::content_from_meeting(meeting->meeting.frontmatter, meeting->body, view.include).hash() !=
                   view.content_hash;
  return out;
}

std::expected<ShareView, UserError> active_share(const CloudServices& services, const AuthorizedSession& session,
                                                 std::string_view client_id) {
  auto listed = api_of(session).list(std::string(client_id));
  if (!listed) return std::unexpected(map_share_error(&services, session.held, listed.error(), "share.list"));
  for (ShareView& view : listed->shares)
    if (view.status == ShareStatus::Active) return std::move(view);
  return std::unexpected(cloud_user_error("cloud.share_gone", "no active link", "share.list"));
}

std::expected<ShareStateResponse, UserError> share_state(const CloudServices& services, const fs::path& note) {
  const config::Config config = load_config(services);
  auto meeting = read_shareable_meeting(note, config);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  const bool shareable = meeting->eligibility == ShareEligibility::Shareable;

  ShareStateResponse out;
  out.available = true;
  out.eligibility = meeting->eligibility;
  out.include = default_include();
  if (shareable) out.has = cloud_sync::parts_present(meeting->meeting.frontmatter, meeting->body);

  auto session = desktop_accounts::cloud_account::authorized_session(services.record());
  if (!session) {
    if (session.error().code != "cloud.unavailable") return std::unexpected(std::move(session.error()));
    out.available = false;
    return out;
  }
  if (!*session) return out;
  out.signed_in = true;
  const AuthorizedSession& held = **session;
  auto client = client_of(services, held, meeting->key);
  if (!client) return std::unexpected(std::move(client.error()));
  const cs::ShareApi api = api_of(held);

  auto listed = api.list(*client);
  if (!listed) return std::unexpected(map_share_error(&services, held.held, listed.error(), "share.state"));
  out.suggested_name = listed->suggested_name;
  if (listed->shares.empty()) return out;
  ShareView current = listed->shares.front();

  if (current.status == ShareStatus::Active && !shareable) {
    // The meeting was marked restricted, moved out of the cloud or is no meeting: its
    // link goes now, before the page could show it live.
    auto stopped = api.stop(current.id, cs::StopReason::Private);
    if (!stopped) return std::unexpected(map_share_error(&services, held.held, stopped.error(), "share.auto_stop"));
    current = std::move(*stopped);
    delete_held(*client);
  } else if (current.status == ShareStatus::Active) {
    // A creation that ended before its share id was kept: the same token again makes the
    // service answer the link it made.
    if (const auto pending = read_held(*client); pending && !pending->share_id) {
      auto content = share_content(*meeting, current.include);
      if (!content) return std::unexpected(std::move(content.error()));
      auto made = api.create({*client, pending->token, std::move(*content), current.include, 7u, current.owner_name,
                              cs::ShareEligibility::Normal});
      if (!made) {
        // Made on another computer: this token opens nothing.
        if (const auto* refusal = std::get_if<cs::ShareRefusal>(&made.error().value);
            refusal != nullptr && *refusal == cs::ShareRefusal::Exists)
          delete_held(*client);
      } else if (made->id == current.id) {
        if (auto stored = store_held(*client, Held{pending->token, made->id}); !stored)
          return std::unexpected(std::move(stored.error()));
      }
    }
  }
  out.share = share_entry(current, &*meeting);
  return out;
}

CreateServices create_steps(const CloudServices& services, const AuthorizedSession& session, cs::CreateRequest request) {
  CreateServices steps;
  steps.new_token = [] { return cs::new_token(); };
  steps.create = [api = api_of(session), request = std::move(request)](std::string_view token) mutable {
    request.token = std::string(token);
    return api.create(request);
  };
  steps.failure = [&services, &session](const cs::ShareError& error) {
    return map_share_error(&services, session.held, error, "share.create");
  };
  return steps;
}

std::expected<ShareStateResponse, UserError> create_share(const CloudServices& services, const fs::path& note,
                                                          const cs::Include& include,
                                                          std::optional<std::uint32_t> expires_days,
                                                          const std::optional<std::string>& owner_name) {
  const config::Config config = load_config(services);
  auto meeting = read_shareable_meeting(note, config);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  auto content = share_content(*meeting, include);
  if (!content) return std::unexpected(std::move(content.error()));
  auto session = signed_in(services, "share.create");
  if (!session) return std::unexpected(std::move(session.error()));
  auto client = client_of(services, *session, meeting->key);
  if (!client) return std::unexpected(std::move(client.error()));

  const CreateServices steps =
      create_steps(services, *session,
                   {*client, {}, std::move(*content), include, expires_days, cs::display_name(owner_name),
                    hosted_eligibility(meeting->eligibility)});
  if (auto made = create_share(ledger_path(), *client, meeting->key, steps); !made)
    return std::unexpected(std::move(made.error()));
  return share_state(services, note);
}

std::expected<ShareStateResponse, UserError> update_share(const CloudServices& services, const fs::path& note,
                                                          const cs::Include& include,
                                                          const std::optional<std::string>& owner_name) {
  const config::Config config = load_config(services);
  auto meeting = read_shareable_meeting(note, config);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  auto content = share_content(*meeting, include);
  if (!content) return std::unexpected(std::move(content.error()));
  auto session = signed_in(services, "share.update");
  if (!session) return std::unexpected(std::move(session.error()));
  auto client = client_of(services, *session, meeting->key);
  if (!client) return std::unexpected(std::move(client.error()));
  auto active = active_share(services, *session, *client);
  if (!active) return std::unexpected(std::move(active.error()));

  auto updated = api_of(*session).update(active->id, *content, include, cs::display_name(owner_name),
                                         hosted_eligibility(meeting->eligibility));
  if (!updated) return std::unexpected(map_share_error(&services, session->held, updated.error(), "share.update"));
  return share_state(services, note);
}

std::expected<ShareListResponse, UserError> share_overview(const CloudServices& services) {
  ShareListResponse out;
  out.available = true;
  auto session = desktop_accounts::cloud_account::authorized_session(services.record());
  if (!session) {
    if (session.error().code != "cloud.unavailable") return std::unexpected(std::move(session.error()));
    out.available = false;
    return out;
  }
  if (!*session) return out;
  auto listed = api_of(**session).list(std::nullopt);
  if (!listed) return std::unexpected(map_share_error(&services, (*session)->held, listed.error(), "share.overview"));
  out.signed_in = true;
  for (const ShareView& view : listed->shares)
    if (view.status == ShareStatus::Active) out.shares.push_back(share_entry(view, nullptr));
  return out;
}

std::expected<ShareListResponse, UserError> stop_link(const CloudServices& services, std::string_view share_id) {
  auto session = signed_in(services, "share.stop");
  if (!session) return std::unexpected(std::move(session.error()));
  auto stopped = api_of(*session).stop(share_id, cs::StopReason::Owner);
  if (!stopped) return std::unexpected(stop_failed_error(services, session->held, stopped.error()));
  delete_held(stopped->meeting_client_id);
  return share_overview(services);
}

std::expected<ShareListResponse, UserError> stop_all_links(const CloudServices& services) {
  auto session = signed_in(services, "share.stop_all");
  if (!session) return std::unexpected(std::move(session.error()));
  const cs::ShareApi api = api_of(*session);
  auto listed = api.list(std::nullopt);
  if (!listed) return std::unexpected(map_share_error(&services, session->held, listed.error(), "share.stop_all"));
  if (auto stopped = api.stop_all(); !stopped)
    return std::unexpected(stop_failed_error(services, session->held, stopped.error()));
  for (const ShareView& view : listed->shares)
    if (view.status == ShareStatus::Active) delete_held(view.meeting_client_id);
  return share_overview(services);
}

std::expected<ShareStateResponse, UserError> stop_meeting_share(const CloudServices& services, const fs::path& note) {
  const config::Config config = load_config(services);
  auto meeting = read_shareable_meeting(note, config);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  auto session = signed_in(services, "share.stop");
  if (!session) return std::unexpected(std::move(session.error()));
  auto client = client_of(services, *session, meeting->key);
  if (!client) return std::unexpected(std::move(client.error()));
  auto active = active_share(services, *session, *client);
  if (!active) return std::unexpected(std::move(active.error()));
  if (auto stopped = api_of(*session).stop(active->id, cs::StopReason::Owner); !stopped)
    return std::unexpected(stop_failed_error(services, session->held, stopped.error()));
  delete_held(*client);
  return share_state(services, note);
}

std::optional<std::string> meeting_share_key(const desktop_state::Settings& settings, const fs::path& note) {
  std::error_code ec;
  if (!fs::exists(settings.path(), ec)) return std::nullopt;
  auto key = spaces::meeting_key(settings.load().output_dir, note);
  if (!key) return std::nullopt;
  return std::move(*key);
}

void mark_shares_removed(const std::optional<std::string>& key) {
  if (!key) return;
  store_share_ledger(ledger_path(), *key);
  spawn_reconcile();
}

ReconcileServices reconcile_steps(const CloudServices& services, const AuthorizedSession& held,
                                  const config::Config& config, std::optional<UserError>& list_failed) {
  const cs::ShareApi api = api_of(held);
  ReconcileServices steps;
  steps.list_shares = [api, &held, &list_failed]() -> std::expected<std::vector<ShareView>, UserError> {
    auto listed = api.list(std::nullopt);
    if (!listed) {
      // No handle to end a refused session with: the next command that asks does.
      list_failed = map_share_error(nullptr, held.held, listed.error(), "share.reconcile");
      return std::unexpected(*list_failed);
    }
    // The ledger's order: client ids in byte order, each meeting's links as listed.
    std::ranges::stable_sort(listed->shares, {}, &ShareView::meeting_client_id);
    return std::move(listed->shares);
  };
  steps.stop_share = [api](std::string_view id, cs::StopReason reason) -> std::expected<void, cs::ShareError> {
    if (auto stopped = api.stop(id, reason); !stopped) return std::unexpected(std::move(stopped.error()));
    return {};
  };
  steps.existing_client_ids = [&services, &held, &config]() -> std::optional<std::set<std::string>> {
    auto device = cloud_account::sharing_device_id(services.record(), held.held.generation, held.held.session.user.id);
    if (!device) return std::nullopt;
    return present_client_ids(config.output_dir, *device);
  };
  steps.withdrawn = [&config](const std::string& key) {
    const fs::path note = spaces::meeting_path_from_key(config.output_dir, key);
    std::error_code missing;
    if (!fs::is_regular_file(note, missing)) return false;  // moved away: not ours to judge
    auto meeting = read_shareable_meeting(note, config);
    return meeting && meeting->eligibility != ShareEligibility::Shareable;
  };
  return steps;
}

std::expected<std::size_t, UserError> reconcile_pass(const CloudServices& services) {
  const fs::path ledger = ledger_path();
  std::error_code ec;
  if (load_ledger(ledger).empty() && !fs::exists(sweep_marker_path(ledger), ec)) return 0;
  auto session = desktop_accounts::cloud_account::authorized_session(services.record());
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return 0;  // nothing is stopped or dropped while signed out
  const AuthorizedSession& held = **session;
  const config::Config config = load_config(services);
  std::optional<UserError> list_failed;
  const Reconciled done = reconcile_shares(ledger, reconcile_steps(services, held, config, list_failed));
  if (list_failed) return std::unexpected(std::move(*list_failed));
  return done.stopped.size();
}

void spawn_reconcile() {
  try {
    std::thread([] { (void)reconcile_pass(desktop_accounts::cloud_account::CloudServices{}); }).detach();
  } catch (const std::exception& e) {
    // The next sync cycle runs a pass anyway.
    spdlog::warn("share reconciliation not started: {}", e.what());
  }
}

}  // namespace orvane::desktop_sharing::sharing
