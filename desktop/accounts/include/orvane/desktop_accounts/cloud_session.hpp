// The signed-in session for a hosted request: the only way desktop code gets one.
// It is refreshed 120 seconds before it expires, one refresh at a time, and a refresh
// or a refusal that raced with a sign-out or a new sign-in never writes an old account
// back. Also the sign-out, sharing's session and the hosted notes gateway's hooks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/desktop_accounts/accounts_error.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_main/loopback_callback.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_dispatch {
class TaskRuntime;
}
namespace orvane::summarize::cloud_notes {
struct GatewaySession;
}

namespace orvane::desktop_accounts::cloud_account {

// What the account's commands use besides the record; a member left unset is skipped.
struct CloudServices {
  CloudAccount* account = nullptr;  // the process's when null
  // What a sync pass collects and a share reads the meetings folder from.
  std::shared_ptr<const desktop_state::Settings> settings = desktop_state::Settings::program();
  // `cloud://changed` (null payload) to every window; a failure to emit is ignored.
  std::function<void()> emit_changed;
  std::function<void()> show_main_window;
  // The user's default browser.
  std::function<std::expected<void, accounts::AccountsError>(std::string_view url)> open_browser;
  // Where requests and waits run; none runs them in the caller.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  desktop_main::loopback_callback::Clock wait_clock = desktop_main::loopback_callback::Clock::system();
  // Starts the e-mail link waiter; unset, a detached thread. Tests keep and join it.
  std::function<void(std::function<void()> work)> start_waiter;
  // Starts the one-shot sync pass of turning sync on; unset, a detached thread.
  std::function<void(std::function<void()> work)> start_pass;

  CloudAccount& record() const { return account != nullptr ? *account : process_account(); }
  void changed() const {
    if (emit_changed) emit_changed();
  }
};

inline constexpr std::int64_t refresh_margin_secs = 120;

// Due when it expires within the margin (or has expired).
bool refresh_due(const Session& session, std::int64_t now);

// A session with the record's counters when it was taken; given back to
// `end_rejected_session` when the service refuses it.
struct HeldSession {
  Session session;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
};

// The session, refreshed first when due. Not signed in: "cloud.session_expired"
// ("signed out"); the account changed during the refresh: the same code ("session
// replaced"); the refresh token refused: signed out ("refresh refused"); any other
// refresh failure keeps the session and answers the mapped failure.
std::expected<HeldSession, UserError> fresh_session(CloudAccount& account,
                                                    const cloud::cloud_sync::Endpoint& endpoint);

// After the service said the session is not authorized: signs out, but only when the
// record still holds that very session (same generation and revision).
void end_rejected_session(CloudAccount& account, const std::function<void()>& emit_changed,
                          std::uint64_t generation, std::uint64_t revision);

struct AuthorizedSession {
  cloud::cloud_sync::Endpoint endpoint;
  HeldSession held;
};

// Sharing's session: none when nobody is signed in; "cloud.unavailable" without a
// service.
std::expected<std::optional<AuthorizedSession>, UserError> authorized_session(CloudAccount& account);

// Signed in, and hosted AI notes on with the current consent.
bool ai_notes_ready(CloudAccount& account);

// The hosted notes gateway's view of the sign-in: whether someone is signed in, and
// the access token for a call.
summarize::cloud_notes::GatewaySession gateway_session(CloudAccount& account);
// Installs the process account's hooks into the gateway; once per process.
void install_gateway_hooks();

// Signs out here at once (the keyring item goes, sync and AI notes turn off), then asks
// the service to end the session; that request's outcome does not matter.
CloudState sign_out(const CloudServices& services);

}  // namespace orvane::desktop_accounts::cloud_account
