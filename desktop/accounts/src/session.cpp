// The session's refresh, its end when the service refuses it, sign-out, sharing's
// session and the notes gateway's hooks.
#include "orvane/desktop_accounts/cloud_session.hpp"

#include <exception>

#include "orvane/cloud/sync_settings.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/summarize/notes_gateway.hpp"

namespace orvane::desktop_accounts::cloud_account {
namespace {

using cloud::cloud_auth::AuthError;
using cloud::cloud_sync::Endpoint;
using summarize::cloud_notes::GatewayError;

UserError session_expired(std::string_view detail) {
  return UserError::make("cloud.session_expired", cloud_provider_name, detail);
}

// Whoever finds the service refusing the session signs out here, quietly: the pages
// learn it from the caller's own event.
void end_here(CloudAccountState& state) {
  forget_stored_session();
  state.replace_phase(phase::SignedOut{});
}

}  // namespace

bool refresh_due(const Session& session, std::int64_t now) { return session.expires_at - refresh_margin_secs <= now; }

std::expected<HeldSession, UserError> fresh_session(CloudAccount& account, const Endpoint& endpoint) {
  // Callers queue here; one that waited behind a refresh finds the new session and
  // makes no request of its own.
  const std::lock_guard refreshing(account.refresh_lock());
  auto held = account.with([](CloudAccountState& state) -> std::expected<HeldSession, UserError> {
    const Session* session = state.session();
    if (session == nullptr) return std::unexpected(session_expired("signed out"));
    return HeldSession{*session, state.generation, state.revision};
  });
  if (!held || !refresh_due(held->session, account.now())) return held;

  auto refreshed = cloud::cloud_auth::refresh(endpoint, held->session.refresh_token);

  return account.with([&](CloudAccountState& state) -> std::expected<HeldSession, UserError> {
    if (state.generation != held->generation || state.session() == nullptr)
      return std::unexpected(session_expired("session replaced"));
    if (!refreshed) {
      if (std::holds_alternative<AuthError::SessionEnded>(refreshed.error().value)) {
        end_here(state);
        UserError error = session_expired("refresh refused");
        error.log("cloud.refresh");
        return std::unexpected(std::move(error));
      }
      return std::unexpected(auth_user_error(refreshed.error(), "cloud.refresh"));
    }
    if (auto stored = store_session(*refreshed); !stored) return std::unexpected(std::move(stored.error()));
    state.phase = phase::SignedIn{*refreshed};
    ++state.revision;
    return HeldSession{std::move(*refreshed), state.generation, state.revision};
  });
}

void end_rejected_session(CloudAccount& account, const std::function<void()>& emit_changed, std::uint64_t generation,
                          std::uint64_t revision) {
  const bool ended = account.with([&](CloudAccountState& state) {
    // A refusal met by an older session must not end the one that replaced it.
    if (state.generation != generation || state.revision != revision || state.session() == nullptr) return false;
    end_here(state);
    return true;
  });
  if (ended && emit_changed) emit_changed();
}

std::expected<std::optional<AuthorizedSession>, UserError> authorized_session(CloudAccount& account) {
  const auto endpoint = Endpoint::configured();
  if (!endpoint) return std::unexpected(UserError::make("cloud.unavailable", cloud_provider_name, ""));
  const bool signed_in = account.with([](CloudAccountState& state) {
    load_stored_session(state, false);
    return state.session() != nullptr;
  });
  if (!signed_in) return std::optional<AuthorizedSession>();
  auto held = fresh_session(account, *endpoint);
  if (!held) return std::unexpected(std::move(held.error()));
  return std::optional<AuthorizedSession>(AuthorizedSession{*endpoint, std::move(*held)});
}

bool ai_notes_ready(CloudAccount& account) {
  if (!Endpoint::configured()) return false;
  const auto settings = cloud::cloud_sync::load_settings(cloud_folder());
  if (!settings.ai_notes || settings.ai_notes_consent != ai_notes_consent_version) return false;
  return account.with([](CloudAccountState& state) {
    load_stored_session(state, false);
    return state.session() != nullptr;
  });
}

summarize::cloud_notes::GatewaySession gateway_session(CloudAccount& account) {
  summarize::cloud_notes::GatewaySession hooks;
  hooks.signed_in = [&account] {
    return account.with([](CloudAccountState& state) {
      load_stored_session(state, false);
      return state.session() != nullptr;
    });
  };
  hooks.access_token = [&account]() -> std::expected<std::string, GatewayError> {
    const auto endpoint = Endpoint::configured();
    if (!endpoint) return std::unexpected(GatewayError::of(GatewayError::Kind::SignedOut));
    auto held = fresh_session(account, *endpoint);
    if (held) return std::move(held->session.access_token);
    if (held.error().code == "network.offline") return std::unexpected(GatewayError::of(GatewayError::Kind::Offline));
    return std::unexpected(GatewayError::of(GatewayError::Kind::SignedOut));
  };
  return hooks;
}

void install_gateway_hooks() {
  (void)summarize::cloud_notes::GatewaySession::install(gateway_session(process_account()));
}

CloudState sign_out(const CloudServices& services) {
  CloudAccount& account = services.record();
  const auto token = account.with([](CloudAccountState& state) -> std::optional<std::string> {
    std::optional<std::string> access;
    if (const Session* session = state.session()) access = session->access_token;
    // A pending attempt is dropped without being cancelled: its late outcome is refused.
    forget_stored_session();
    state.replace_phase(phase::SignedOut{});
    return access;
  });
  services.changed();
  const auto endpoint = Endpoint::configured();
  if (endpoint && token) {
    // The service's own logout; signing out here has already happened either way.
    auto logout = [endpoint = *endpoint, token = *token] { (void)cloud::cloud_auth::sign_out(endpoint, token); };
    desktop_dispatch::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
    try {
      if (pool != nullptr)
        pool->blocking(std::move(logout)).get();
      else
        logout();
    } catch (const std::exception&) {
    }
  }
  return cloud_state(account, false, *services.settings);
}

}  // namespace orvane::desktop_accounts::cloud_account
