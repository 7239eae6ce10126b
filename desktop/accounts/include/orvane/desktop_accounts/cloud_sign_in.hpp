// Signing in to the hosted service: by e-mail (a link and a one-time code; either one
// signs in) or in the browser with Google. Both use PKCE and the loopback listener the
// browser returns to. Each attempt has its token: a newer attempt or a cancellation
// supersedes it, and the outcome of an attempt that is no longer current is dropped.
// No token, code, verifier or state value reaches a log line, an error's detail or an
// event.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_accounts/cloud_session.hpp"
#include "orvane/desktop_main/loopback_callback.hpp"

namespace orvane::desktop_accounts::cloud_account {

inline constexpr std::chrono::seconds email_link_wait{900};
inline constexpr std::chrono::seconds browser_wait{300};
inline constexpr std::string_view callback_path = "/auth/callback";

struct CallbackListener {
  desktop_main::loopback_callback::Listener listener;
  std::string redirect_url;  // "http://127.0.0.1:{port}/auth/callback?state={state}"
  std::string state;
};

// Binds the listener and draws the state the callback must bring back.
std::expected<CallbackListener, UserError> open_callback_listener();

// The authorization code of the browser's return, or why there is none. Other paths
// get the empty 404 and the wait goes on; the callback itself gets the result page.
std::expected<std::string, cloud::cloud_auth::AuthError> await_callback(
    desktop_main::loopback_callback::Listener listener, std::string_view expected_state, const AttemptToken& token,
    std::chrono::milliseconds limit, const desktop_main::loopback_callback::Clock& clock);

// The whole answer to the callback: "You’re signed in" or "Sign-in not completed".
std::string callback_answer(bool signed_in);

// Puts a new attempt's phase in place; "cloud.busy" while a browser sign-in runs. A
// pending e-mail attempt is cancelled.
std::expected<void, UserError> begin_sign_in(CloudAccount& account, SignInPhase next);

// Records an attempt's outcome, if the attempt is still current, and tells the pages.
std::expected<CloudState, UserError> finish_sign_in(const CloudServices& services,
                                                    std::expected<Session, UserError> outcome,
                                                    const AttemptToken& token);

// The four commands.
std::expected<CloudState, UserError> send_email(const CloudServices& services, std::string_view email);
std::expected<CloudState, UserError> verify_code(const CloudServices& services, std::string_view code);
std::expected<CloudState, UserError> sign_in(const CloudServices& services, std::string_view provider);
CloudState cancel_sign_in(const CloudServices& services);

}  // namespace orvane::desktop_accounts::cloud_account
