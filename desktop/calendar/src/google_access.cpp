// Access tokens from the store or from Google's token endpoint, one refresh per account
// in flight.
#include "orvane/desktop_calendar/google_access.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/http/client.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

using json::Json;
using TokenOutcome = std::expected<std::string, CalendarError>;

struct Flights {
  std::mutex mutex;
  std::map<std::string, std::shared_future<TokenOutcome>, std::less<>> running;
};

Flights& flights() {
  static Flights f;
  return f;
}

// The error answer's text under `key`; none without a body.
std::optional<std::string_view> body_text(const Json* body, std::string_view key) {
  if (body == nullptr) return std::nullopt;
  return text_member(*body, key);
}

std::string form_body(const FormFields& fields) {
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += cloud::cloud_auth::percent_encode(key) + "=" + cloud::cloud_auth::percent_encode(value);
  }
  return body;
}

}  // namespace

std::int64_t token_expiry(std::int64_t now, const Json& answer) {
  std::int64_t lifetime = default_lifetime_seconds;
  if (answer.contains("expires_in")) {
    const Json& given = answer["expires_in"];
    if (given.is_number_unsigned()) {
      if (given.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        lifetime = static_cast<std::int64_t>(given.get<std::uint64_t>());
    } else if (given.is_number_integer()) {
      lifetime = given.get<std::int64_t>();
    }
  }
  std::int64_t at = 0;
  // A lifetime near the type's end saturates rather than wrapping into the past.
  if (__builtin_add_overflow(now, lifetime, &at))
    return lifetime > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return at;
}

namespace {

bool configured(const desktop_state::Settings& settings, std::string_view account_id) {
  auto config = settings.load_strict();
  if (!config) return false;
  return std::ranges::any_of(config->calendar.google_accounts, [&](const auto& a) { return a.id == account_id; });
}

TokenOutcome refresh(const desktop_state::Settings& settings, std::string_view account_id, std::uint64_t snapshot,
                     const GoogleOAuthClient& client, Tokens tokens, const UnixClock& now) {
  FormFields fields{
      {"grant_type", "refresh_token"}, {"refresh_token", tokens.refresh_token}, {"client_id", client.client_id}};
  if (client.client_secret && !client.client_secret->empty())
    fields.emplace_back("client_secret", *client.client_secret);
  auto answer = token_request(fields);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto access = text_member(*answer, "access_token");
  if (!access) return std::unexpected(CalendarError::Fixed{no_authorization});
  tokens.client_id = client.client_id;
  tokens.access_token = *access;
  tokens.expires_at = token_expiry(now(), *answer);
  if (auto rotated = text_member(*answer, "refresh_token")) tokens.refresh_token = *rotated;

  const std::lock_guard held(settings_lock());
  if (settings_generation() != snapshot || !configured(settings, account_id))
    return std::unexpected(CalendarError::Fixed{account_changed});
  if (auto saved = save_tokens(settings, account_id, tokens); !saved) return std::unexpected(std::move(saved.error()));
  return tokens.access_token;
}

// Whether the stored tokens serve as they are, need a refresh, or belong to another client.
enum class Fit { Valid, Refresh, OtherClient };

Fit fit(const Tokens& tokens, const GoogleOAuthClient& client, std::int64_t now) {
  if (!tokens.client_id) return client.source == ClientSource::Saved ? Fit::Refresh : Fit::OtherClient;
  if (*tokens.client_id != client.client_id) return Fit::OtherClient;
  return tokens.expires_at > now + expiry_margin_seconds ? Fit::Valid : Fit::Refresh;
}

// The answer that needs no refresh: the stored token while it fits, or the reconnect
// sentence when it belongs to another client; none when it must be refreshed.
std::optional<TokenOutcome> without_refresh(const Tokens& tokens, const GoogleOAuthClient& client, std::int64_t now) {
  switch (fit(tokens, client, now)) {
    case Fit::Valid:
      return tokens.access_token;
    case Fit::OtherClient:
      return std::unexpected(CalendarError::Fixed{client_changed});
    case Fit::Refresh:
      break;
  }
  return std::nullopt;
}

// The leader of an account's refresh reads the tokens again first: a refresh that
// finished just before may have stored a fresh token (and a rotated refresh token).
TokenOutcome lead_refresh(const desktop_state::Settings& settings, std::string_view account_id, std::uint64_t snapshot,
                          const GoogleOAuthClient& client, const UnixClock& now) {
  auto tokens = read_tokens(settings, account_id);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  if (auto answer = without_refresh(*tokens, client, now())) return std::move(*answer);
  return refresh(settings, account_id, snapshot, client, std::move(*tokens), now);
}

TokenOutcome joined_token_refresh(const desktop_state::Settings& settings, std::string_view account_id,
                                  std::uint64_t snapshot, const GoogleOAuthClient& client, const UnixClock& now) {
  Flights& f = flights();
  std::promise<TokenOutcome> promise;
  std::shared_future<TokenOutcome> joined;
  {
    const std::lock_guard lock(f.mutex);
    if (auto running = f.running.find(account_id); running != f.running.end())
      joined = running->second;
    else
      f.running.emplace(std::string(account_id), promise.get_future().share());
  }
  if (joined.valid()) return joined.get();
  TokenOutcome outcome = lead_refresh(settings, account_id, snapshot, client, now);
  {
    const std::lock_guard lock(f.mutex);
    f.running.erase(f.running.find(account_id));
  }
  promise.set_value(outcome);
  return outcome;
}

}  // namespace

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string_view token_error_class(const Json* body) {
  const auto error = body_text(body, "error");
  if (!error) return "none";
  for (std::string_view known :
       {"invalid_grant", "access_denied", "invalid_client", "invalid_request", "unauthorized_client"})
    if (*error == known) return known;
  return "other";
}

std::string_view token_error_message(const Json* body) {
  const auto error = body_text(body, "error");
  if (error == std::string_view("invalid_request") &&
      body_text(body, "error_description") == std::string_view("client_secret is missing."))
    return secret_missing_text;
  if (error == std::string_view("invalid_client") || error == std::string_view("unauthorized_client"))
    return client_rejected_text;
  if (error == std::string_view("invalid_grant")) return grant_rejected_text;
  return not_authorized_text;
}

std::expected<Json, CalendarError> token_request(const FormFields& fields) {
  const std::string body = form_body(fields);
  const http::Limits limits(request_limit, 1024 * 1024);
  auto answer = http::post(google_endpoints().oauth + "/token", {{"Content-Type", "application/x-www-form-urlencoded"}},
                           body, limits);
  if (!answer) {
    if (std::holds_alternative<http::HttpError::NoClient>(answer.error().value))
      return std::unexpected(CalendarError::Fixed{no_client_text});
    return std::unexpected(CalendarError::Fixed{unreachable});
  }
  if (answer->body_failure) return std::unexpected(CalendarError::Fixed{unreachable});
  auto parsed = json::read<Json>(answer->body);
  if (answer->status >= 200 && answer->status <= 299) {
    if (!parsed) return std::unexpected(CalendarError::Fixed{invalid_token_answer});
    return std::move(*parsed);
  }
  const Json* error_body = parsed ? &*parsed : nullptr;
  // The status and the class only: the description may quote what was sent.
  fmt::print(stderr, "[google] token request failed: http {}, error {}\n", answer->status,
             token_error_class(error_body));
  return std::unexpected(CalendarError::Fixed{token_error_message(error_body)});
}

std::expected<std::string, CalendarError> access_token(const desktop_state::Settings& settings,
                                                      std::string_view account_id, const UnixClock& now) {
  const std::uint64_t snapshot = settings_generation();
  auto client = resolve_oauth_client(settings);
  if (!client) return std::unexpected(std::move(client.error()));
  auto tokens = read_tokens(settings, account_id);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  if (auto answer = without_refresh(*tokens, *client, now())) return std::move(*answer);
  return joined_token_refresh(settings, account_id, snapshot, *client, now);
}

}  // namespace orvane::desktop_calendar::google_calendar
