// The connection flow and its command: browser, callback, code exchange, the account's
// primary calendar, then the one commit of tokens and settings.
#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/text/encoding.hpp"
#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/google_connect.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

using json::Json;
namespace lc = desktop_main::loopback_callback;

std::atomic<bool> connect_in_progress{false};

// The cancel flag of the connection in progress; none between connections.
std::mutex cancel_mutex;
std::shared_ptr<std::atomic<bool>> cancel_flag;

// One connection's hold on the flag: it offers its cancel flag while it runs, and on
// every way out withdraws it before clearing the flag, so a cancel never reaches the
// next connection.
struct InProgress {
  InProgress() {
    const std::lock_guard held(cancel_mutex);
    cancel_flag = cancelled;
  }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  ~InProgress() {
    {
      const std::lock_guard held(cancel_mutex);
      cancel_flag.reset();
    }
    connect_in_progress.store(false, std::memory_order_release);
  }

  bool was_cancelled() const { return cancelled->load(std::memory_order_acquire); }

  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

const CalendarError::Fixed canceled{connect_canceled};

struct Secrets {
  std::string verifier;
  std::string challenge;
  std::string state;
};

// The verifier first, then the state: 32 bytes each, as unpadded base64url.
std::expected<Secrets, CalendarError> draw_secrets() {
  auto pkce = cloud::cloud_auth::pkce_pair();
  std::string state(32, '\0');
  if (!pkce ||
      !cloud::fill_random(std::as_writable_bytes(std::span(state.data(), state.size())), cloud::system_random()))
    return std::unexpected(CalendarError::Fixed{no_secure_connection});
  return Secrets{std::move(pkce->verifier), std::move(pkce->challenge), base::text::base64url(state)};
}

// The opener's words without the address: it carries the state.
std::string without_url(std::string text, std::string_view url) {
  for (std::size_t at; !url.empty() && (at = text.find(url)) != std::string::npos;) text.erase(at, url.size());
  return text;
}

std::expected<std::string, CalendarError> await_code(const ConnectServices& services, lc::Listener listener,
                                                     const std::string& state, const InProgress& attempt) {
  auto wait = [held = std::make_shared<lc::Listener>(std::move(listener)), &state, &clock = services.wait_clock,
               flag = attempt.cancelled] {
    return wait_for_callback(std::move(*held), state, clock,
                             [flag] { return flag->load(std::memory_order_acquire); });
  };
  desktop_dispatch::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  try {
    return pool != nullptr ? pool->blocking(std::move(wait)).get() : wait();
  } catch (...) {
  }
  return std::unexpected(CalendarError::Fixed{wait_interrupted});
}

// The id of the first primary calendar of every page of the account's list.
std::expected<std::string, CalendarError> primary_calendar(std::string_view access_token) {
  auto calendars = list_calendars(access_token);
  if (!calendars) return std::unexpected(std::move(calendars.error()));
  for (const Json& entry : *calendars) {
    const auto primary = entry.is_object() ? entry.find("primary") : entry.end();
    if (primary == entry.end() || !primary->is_boolean() || !primary->get<bool>()) continue;
    if (auto id = text_member(entry, "id")) return std::string(*id);
    break;
  }
  return std::unexpected(CalendarError::Fixed{no_primary_calendar});
}

// The answer's refresh token, else the stored one when it was issued to this client.
std::expected<std::string, CalendarError> chosen_refresh_token(const desktop_state::Settings& settings,
                                                               const Json& answer, std::string_view account_id,
                                                               std::string_view client_id) {
  if (auto given = text_member(answer, "refresh_token")) return std::string(*given);
  if (auto stored = read_tokens(settings, account_id); stored && stored->client_id == client_id)
    return std::move(stored->refresh_token);
  return std::unexpected(CalendarError::Fixed{no_offline_access});
}

// Under the settings lock: the tokens and the account in the settings, both or neither.
// The settings are read strictly first, so a file that does not load is left as it is
// and nothing is stored. When the save fails the keyring is put back: an account that
// was not connected keeps no item (no disconnect could reach it), one that was gets its
// earlier tokens again.
std::expected<void, CalendarError> commit(const desktop_state::Settings& settings, const std::string& account_id,
                                          const Tokens& tokens) {
  auto config = settings.load_strict();
  if (!config) return std::unexpected(CalendarError::Fixed{account_unsaved});
  auto& accounts = config->calendar.google_accounts;
  const bool connected_before = std::ranges::any_of(accounts, [&](const auto& a) { return a.id == account_id; });
  std::expected<Tokens, CalendarError> previous = std::unexpected(CalendarError::Fixed{});
  if (connected_before) previous = read_tokens(settings, account_id);
  if (auto saved = save_tokens(settings, account_id, tokens); !saved) return saved;

  std::erase_if(accounts, [&](const auto& a) { return a.id == account_id; });
  accounts.push_back({account_id, account_id});
  config->calendar.set_source_enabled(config::CalendarSource::Google, true);
  if (config->save_to(settings.path())) return {};

  if (!connected_before)
    (void)delete_tokens(account_id);
  else if (previous)
    (void)save_tokens(settings, account_id, *previous);
  return std::unexpected(CalendarError::Fixed{account_unsaved});
}

// A cancel is honoured at each step up to the commit: after it, nothing is stored.
std::expected<ConnectedAccount, CalendarError> connect(const ConnectServices& services, const InProgress& attempt) {
  const desktop_state::Settings& settings = *services.settings;
  drop_cached_failures();
  auto client = resolve_oauth_client(settings);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::uint64_t snapshot = settings_generation();
  auto secrets = draw_secrets();
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  auto listener = lc::Listener::open();
  if (!listener)
    return std::unexpected(
        CalendarError::Fixed{listener.error() == lc::ListenFault::Bind ? listener_unopened : listener_unprepared});
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", listener->port(), callback_path);

  const std::string url = authorization_url(client->client_id, redirect_uri, secrets->state, secrets->challenge);
  auto opened =
      services.open_browser
          ? services.open_browser(url)
          : std::expected<void, CalendarError>(std::unexpected(CalendarError::BrowserNotOpened{"no browser"}));
  if (!opened) return std::unexpected(CalendarError::BrowserNotOpened{without_url(opened.error().text(), url)});

  auto code = await_code(services, std::move(*listener), secrets->state, attempt);
  if (!code) return std::unexpected(std::move(code.error()));
  if (attempt.was_cancelled()) return std::unexpected(canceled);

  FormFields fields{{"grant_type", "authorization_code"},
                    {"code", *code},
                    {"redirect_uri", redirect_uri},
                    {"code_verifier", secrets->verifier},
                    {"client_id", client->client_id}};
  if (client->client_secret && !client->client_secret->empty())
    fields.emplace_back("client_secret", *client->client_secret);
  auto answer = token_request(fields);
  if (attempt.was_cancelled()) return std::unexpected(canceled);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto access = text_member(*answer, "access_token");
  if (!access) return std::unexpected(CalendarError::Fixed{no_authorization});

  auto account_id = primary_calendar(*access);
  if (!account_id) return std::unexpected(std::move(account_id.error()));

  {
    const std::lock_guard held(settings_lock());
    if (attempt.was_cancelled()) return std::unexpected(canceled);
    if (settings_generation() != snapshot) return std::unexpected(CalendarError::Fixed{settings_moved});
    auto refresh_token = chosen_refresh_token(settings, *answer, *account_id, client->client_id);
    if (!refresh_token) return std::unexpected(std::move(refresh_token.error()));
    const Tokens tokens{std::string(*access), std::move(*refresh_token), token_expiry(services.now(), *answer),
                        client->client_id};
    if (auto committed = commit(settings, *account_id, tokens); !committed)
      return std::unexpected(std::move(committed.error()));
    bump_settings_generation();
  }

  if (services.refresh_now) (void)services.refresh_now();
  if (services.show_main_window) services.show_main_window();
  return ConnectedAccount{*account_id, *account_id};
}

}  // namespace

const json::Record<ConnectedAccount>& ConnectedAccount::json_record() {
  static const json::Record<ConnectedAccount> r{"ConnectedAccount",
                                                {
                                                    json::required("id", &ConnectedAccount::id),
                                                    json::required("email", &ConnectedAccount::email),
                                                }};
  return r;
}

std::expected<ConnectedAccount, CalendarError> connect_account(const ConnectServices& services) {
  if (connect_in_progress.exchange(true, std::memory_order_acq_rel))
    return std::unexpected(CalendarError::Fixed{connect_busy});
  const InProgress attempt;
  return connect(services, attempt);
}

bool cancel_connect() {
  const std::lock_guard held(cancel_mutex);
  if (!cancel_flag) return false;
  cancel_flag->store(true, std::memory_order_release);
  return true;
}

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar {

void bind_google_connect_rows(desktop_dispatch::Rows& rows, google_calendar::ConnectServices services) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_google_calendar_connect",
            dd::command([services]() -> std::expected<google_calendar::ConnectedAccount, UserError> {
              auto connected = google_calendar::connect_account(services);
              if (!connected)
                return std::unexpected(desktop_main::google_calendar::calendar_user_error(connected.error().text()));
              return std::move(*connected);
            }));
  rows.bind("cmd_google_calendar_cancel_connect", dd::command([] { (void)google_calendar::cancel_connect(); }));
}

}  // namespace orvane::desktop_calendar
