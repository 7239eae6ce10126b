// The sign-in commands, the attempt's begin and finish, and the e-mail link waiter.
#include "orvane/desktop_accounts/cloud_sign_in.hpp"

#include <exception>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/desktop_accounts/blocking_pool.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"

namespace orvane::desktop_accounts::cloud_account {

using desktop_main::loopback_callback::WaitFault;

namespace {

using cloud::cloud_auth::AuthError;
using cloud::cloud_sync::Endpoint;
namespace cloud_auth = cloud::cloud_auth;

UserError logged(std::string_view code, std::string_view detail, std::string_view step) {
  UserError error = UserError::make(code, cloud_provider_name, detail);
  error.log(std::string(step));
  return error;
}

UserError unlogged(std::string_view code, std::string_view detail = "") {
  return UserError::make(code, cloud_provider_name, detail);
}

// The request or wait on the blocking pool; a job that could not be joined is the
// command's "interrupted".
template <class F>
auto on_pool(const CloudServices& services, std::string_view step, F work)
    -> std::expected<typename std::invoke_result_t<F&>::value_type, UserError> {
  using Result = std::expected<typename std::invoke_result_t<F&>::value_type, UserError>;
  auto outcome = on_blocking_pool(services, std::move(work));
  if (!outcome) return Result(std::unexpected(logged("cloud.sign_in_failed", "interrupted", step)));
  if (!*outcome) return Result(std::unexpected(auth_user_error(outcome->error(), step)));
  if constexpr (std::is_void_v<typename Result::value_type>)
    return Result();
  else
    return Result(std::move(**outcome));
}

// The code of the browser's return exchanged for a session.
std::expected<Session, AuthError> code_to_session(const Endpoint& endpoint, CallbackListener callback,
                                                  const std::string& verifier, const AttemptToken& token,
                                                  std::chrono::seconds limit,
                                                  const desktop_main::loopback_callback::Clock& clock) {
  auto code = await_callback(std::move(callback.listener), callback.state, token, limit, clock);
  if (!code) return std::unexpected(std::move(code.error()));
  return cloud_auth::exchange_code(endpoint, *code, verifier);
}

void email_link_waiter(CloudServices services, Endpoint endpoint, CallbackListener callback, std::string verifier,
                       AttemptToken token) {
  auto code = await_callback(std::move(callback.listener), callback.state, token, email_link_wait,
                             services.wait_clock);
  // The limit, a cancellation or a refused callback leave the attempt pending: the
  // code from the e-mail still works.
  if (!code) return;
  std::expected<Session, UserError> outcome = [&]() -> std::expected<Session, UserError> {
    auto session = cloud_auth::exchange_code(endpoint, *code, verifier);
    if (!session) return std::unexpected(auth_user_error(session.error(), "cloud.email_link"));
    return std::move(*session);
  }();
  if (finish_sign_in(services, std::move(outcome), token) && services.show_main_window) services.show_main_window();
}

void start_waiter(const CloudServices& services, std::function<void()> work) {
  if (services.start_waiter) return services.start_waiter(std::move(work));
  std::thread(std::move(work)).detach();
}

std::string page_body(std::string_view heading, std::string_view message) {
  return fmt::format(
      R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Pellum · {0}</title>
<style>
:root{{--paper:#fffaf1;--surface:#fffdf9;--ink:#252a2c;--ink2:#5d636a;--line:#e9e2d6;--accent:#2457cc}}
@media (prefers-color-scheme:dark){{:root{{--paper:#1d1c1a;--surface:#262522;--ink:#f3f0e9;--ink2:#b8b3a9;
--line:#34322e}}}}
body{{margin:0;min-height:100vh;display:grid;place-items:center;background:var(--paper);color:var(--ink);
font:15px/1.5 system-ui,sans-serif}}
.card{{max-width:420px;margin:24px;padding:32px;border:1px solid var(--line);border-radius:16px;
background:var(--surface);text-align:center}}
.mark{{font-weight:700;font-size:22px;letter-spacing:-0.06em}}
.mark span{{color:var(--accent)}}
h1{{font-size:22px;margin:20px 0 8px;letter-spacing:-0.02em}}
p{{margin:0;color:var(--ink2)}}
a{{display:inline-block;margin-top:20px;padding:10px 18px;border-radius:999px;background:var(--accent);color:#fff;
font-weight:600;text-decoration:none}}
a:focus-visible{{outline:2px solid var(--accent);outline-offset:2px}}
</style>
</head>
<body>
<main class="card">
<div class="mark">pellum<span>.</span></div>
<h1>{0}</h1>
<p>{1}</p>
<a href="pellum://open">Open Pellum</a>
</main>
<script>history.replaceState(null,"","/auth/done")</script>
</body>
</html>
)",
      heading, message);
}

}  // namespace

std::expected<CallbackListener, UserError> open_callback_listener() {
  auto listener = desktop_main::loopback_callback::Listener::open();
  if (!listener) {
    const bool bind = listener.error() == desktop_main::loopback_callback::ListenFault::Bind;
    return std::unexpected(logged("cloud.sign_in_failed", bind ? "loopback bind" : "loopback addr", "cloud.sign_in"));
  }
  auto state = cloud_auth::random_state();
  if (!state) return std::unexpected(auth_user_error(state.error(), "cloud.sign_in"));
  std::string redirect = fmt::format("http://127.0.0.1:{}{}?state={}", listener->port(), callback_path, *state);
  return CallbackListener{std::move(*listener), std::move(redirect), std::move(*state)};
}

std::expected<std::string, AuthError> await_callback(desktop_main::loopback_callback::Listener listener,
                                                     std::string_view expected_state, const AttemptToken& token,
                                                     std::chrono::milliseconds limit,
                                                     const desktop_main::loopback_callback::Clock& clock) {
  desktop_main::loopback_callback::WaitOptions options;
  options.path = std::string(callback_path);
  options.limit = limit;
  options.cancelled = [token] { return token.cancelled(); };
  options.clock = clock;
  auto callback = desktop_main::loopback_callback::wait_for_callback(std::move(listener), options);
  if (!callback) {
    switch (callback.error()) {
      case WaitFault::Prepare:
        return std::unexpected(AuthError::Failed{"loopback"});
      case WaitFault::Accept:
        return std::unexpected(AuthError::Failed{"loopback accept"});
      case WaitFault::TimedOut:
        return std::unexpected(AuthError::Expired{});
      case WaitFault::Cancelled:
        break;
    }
    return std::unexpected(AuthError::Canceled{});
  }
  auto code = cloud_auth::callback_code(callback->target(), expected_state);
  callback->answer(callback_answer(code.has_value()));
  return code;
}

std::string callback_answer(bool signed_in) {
  if (signed_in)
    return desktop_main::loopback_callback::html_answer(page_body(
        "You’re signed in", "Pellum Cloud is finishing the sign-in. You can close this tab and go back to Pellum."));
  return desktop_main::loopback_callback::html_answer(
      page_body("Sign-in not completed", "Go back to Pellum and choose Sign in to try again."));
}

std::expected<void, UserError> begin_sign_in(CloudAccount& account, SignInPhase next) {
  return account.with([&](CloudAccountState& state) -> std::expected<void, UserError> {
    if (std::holds_alternative<phase::SigningIn>(state.phase)) return std::unexpected(unlogged("cloud.busy"));
    if (const auto* sent = std::get_if<phase::EmailSent>(&state.phase)) sent->token.cancel();
    // A signed-in session leaves the record now; its keyring item stays until this
    // attempt stores its own.
    state.replace_phase(std::move(next));
    state.error.reset();
    return {};
  });
}

std::expected<CloudState, UserError> finish_sign_in(const CloudServices& services,
                                                    std::expected<Session, UserError> outcome,
                                                    const AttemptToken& token) {
  CloudAccount& account = services.record();
  auto recorded = account.with([&](CloudAccountState& state) -> std::expected<void, UserError> {
    const AttemptToken* current = attempt_of(state.phase);
    if (current == nullptr || !(*current == token) || token.cancelled())
      return std::unexpected(unlogged("cloud.link_expired", "sign-in replaced"));
    if (outcome) {
      if (auto stored = store_session(*outcome); !stored) outcome = std::unexpected(std::move(stored.error()));
    }
    if (!outcome) {
      state.replace_phase(phase::SignedOut{});
      state.error = outcome.error();
      return std::unexpected(outcome.error());
    }
    state.replace_phase(phase::SignedIn{std::move(*outcome)});
    state.error.reset();
    return {};
  });
  services.changed();
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  return cloud_state(account, false, *services.settings);
}

std::expected<CloudState, UserError> send_email(const CloudServices& services, std::string_view email) {
  const auto endpoint = Endpoint::configured();
  if (!endpoint) return std::unexpected(unlogged("cloud.unavailable"));
  auto pkce = cloud_auth::pkce_pair();
  if (!pkce) return std::unexpected(auth_user_error(pkce.error(), "cloud.email"));
  auto callback = open_callback_listener();
  if (!callback) return std::unexpected(std::move(callback.error()));
  const std::string address(base::text::trim_white_space(email));

  auto sent = on_pool(services, "cloud.email", [&] {
    return cloud_auth::send_email_sign_in(*endpoint, address, callback->redirect_url, pkce->challenge);
  });
  if (!sent) return std::unexpected(std::move(sent.error()));

  const AttemptToken token;
  if (auto begun = begin_sign_in(services.record(), phase::EmailSent{address, token}); !begun)
    return std::unexpected(std::move(begun.error()));
  // A shared cell: the waiter's function must be copyable, the listener is not.
  auto held = std::make_shared<CallbackListener>(std::move(*callback));
  start_waiter(services, [services, endpoint = *endpoint, held, verifier = pkce->verifier, token] {
    email_link_waiter(services, endpoint, std::move(*held), verifier, token);
  });
  services.changed();
  return cloud_state(services.record(), false, *services.settings);
}

std::expected<CloudState, UserError> verify_code(const CloudServices& services, std::string_view code) {
  const auto endpoint = Endpoint::configured();
  if (!endpoint) return std::unexpected(unlogged("cloud.unavailable"));
  struct Pending {
    std::string email;
    AttemptToken token;
  };
  auto pending = services.record().with([](CloudAccountState& state) -> std::expected<Pending, UserError> {
    const auto* sent = std::get_if<phase::EmailSent>(&state.phase);
    if (sent == nullptr) return std::unexpected(unlogged("cloud.link_expired", "no pending email"));
    return Pending{sent->email, sent->token};
  });
  if (!pending) return std::unexpected(std::move(pending.error()));
  // A wrong code leaves the attempt pending, so another may be tried.
  auto session = on_pool(services, "cloud.code", [&, typed = std::string(code)] {
    return cloud_auth::verify_email_code(*endpoint, pending->email, typed);
  });
  if (!session) return std::unexpected(std::move(session.error()));
  auto finished = finish_sign_in(services, std::move(*session), pending->token);
  // The link waiter has nothing left to wait for.
  pending->token.cancel();
  return finished;
}

std::expected<CloudState, UserError> sign_in(const CloudServices& services, std::string_view provider) {
  const auto endpoint = Endpoint::configured();
  if (!endpoint) return std::unexpected(unlogged("cloud.unavailable"));
  if (provider != "google") return std::unexpected(logged("cloud.sign_in_failed", "unknown provider", "cloud.sign_in"));
  auto pkce = cloud_auth::pkce_pair();
  if (!pkce) return std::unexpected(auth_user_error(pkce.error(), "cloud.sign_in"));
  auto callback = open_callback_listener();
  if (!callback) return std::unexpected(std::move(callback.error()));

  const AttemptToken token;
  if (auto begun = begin_sign_in(services.record(), phase::SigningIn{token}); !begun)
    return std::unexpected(std::move(begun.error()));
  services.changed();

  const std::string url = cloud_auth::authorize_url(*endpoint, callback->redirect_url, pkce->challenge);
  if (!services.open_browser || !services.open_browser(url)) {
    // The opener's words may repeat the address, and the address holds the state.
    return finish_sign_in(services, std::unexpected(logged("cloud.sign_in_failed", "open browser", "cloud.sign_in")),
                          token);
  }

  desktop_dispatch::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  auto wait = [&, held = std::make_shared<CallbackListener>(std::move(*callback))] {
    return code_to_session(*endpoint, std::move(*held), pkce->verifier, token, browser_wait, services.wait_clock);
  };
  std::expected<Session, AuthError> session = std::unexpected(AuthError::Canceled{});
  try {
    session = pool != nullptr ? pool->blocking(std::move(wait)).get() : wait();
  } catch (...) {
    // The attempt is not finished: it stays in progress until it is cancelled.
    return std::unexpected(logged("cloud.sign_in_failed", "interrupted", "cloud.sign_in"));
  }
  std::expected<Session, UserError> outcome = [&]() -> std::expected<Session, UserError> {
    if (!session) return std::unexpected(auth_user_error(session.error(), "cloud.sign_in"));
    return std::move(*session);
  }();
  auto finished = finish_sign_in(services, std::move(outcome), token);
  if (finished && services.show_main_window) services.show_main_window();
  return finished;
}

CloudState cancel_sign_in(const CloudServices& services) {
  services.record().with([](CloudAccountState& state) {
    const AttemptToken* attempt = attempt_of(state.phase);
    if (attempt == nullptr) return;
    attempt->cancel();
    state.replace_phase(phase::SignedOut{});
  });
  services.changed();
  return cloud_state(services.record(), false, *services.settings);
}

}  // namespace orvane::desktop_accounts::cloud_account
