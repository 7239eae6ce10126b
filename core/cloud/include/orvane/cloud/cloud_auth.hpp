// Sign-in to the hosted service: a browser sign-in that returns to a loopback listener,
// protected by PKCE (S256) and a random state value, or a code the service e-mails;
// refreshing and ending the session. Stateless: the caller (the desktop) keeps the
// verifier, the state value and the `Session` between steps, runs the listener and
// keeps the session in the secret store. No token, code or verifier goes to a file, a
// log line or an error detail here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/cloud/cloud_api.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/cloud/random_hex.hpp"

namespace orvane::cloud {

namespace cloud_auth {

struct CloudUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> provider;

  static const json::Record<CloudUser>& json_record();
  bool operator==(const CloudUser&) const = default;
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds, UTC
  CloudUser user;

  static const json::Record<Session>& json_record();
  bool operator==(const Session&) const = default;
};

struct PkcePair {
  std::string verifier;   // 43 base64url characters
  std::string challenge;  // base64url SHA-256 of the verifier
};

struct AuthError {
  struct Offline { std::string message; };  // the service was unreachable
  struct Canceled {};
  struct Expired {};
  struct EmailInvalid {};
  struct RateLimited {};
  struct SessionEnded {};
  struct Failed { std::string message; };
  using Variant = std::variant<Offline, Canceled, Expired, EmailInvalid, RateLimited, SessionEnded, Failed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  AuthError(A alt) : value(std::move(alt)) {}
  // The carried message, or the kind's name in lowercase ("canceled", "expired", ...).
  std::string text() const;

  Variant value;
};

inline constexpr std::size_t max_email_bytes = 254;
inline constexpr std::size_t min_code_digits = 6;
inline constexpr std::int64_t default_token_lifetime = 3600;

std::expected<PkcePair, AuthError> pkce_pair(RandomSource source = system_random());
std::string pkce_challenge(std::string_view verifier);
std::expected<std::string, AuthError> random_state(RandomSource source = system_random());

// Every byte but ASCII letters, digits and "-._~" as "%XX" (uppercase).
std::string percent_encode(std::string_view text);

// The browser's URL of the Google sign-in; the state travels inside `redirect_url`.
std::string authorize_url(const cloud_sync::Endpoint& endpoint, std::string_view redirect_url,
                          std::string_view challenge);

// A callback's state against the one sent, in constant time for equal lengths: how much
// of a guessed state matched must not show.
bool same_state(std::string_view given, std::string_view expected);

// The code from the loopback request target ("/auth/callback?..."); the state is
// checked before anything else the callback says.
std::expected<std::string, AuthError> callback_code(std::string_view target, std::string_view expected_state);

// One POST to the auth paths with the key (and the bearer when given): any status is
// an answer; an unreachable service is `Offline`, another failure `Failed`.
std::expected<cloud_sync::JsonAnswer, AuthError> post_json(const cloud_sync::Endpoint& endpoint,
                                                           std::string_view url, const nlohmann::json& body,
                                                           std::optional<std::string_view> bearer);
std::expected<Session, AuthError> parse_session(std::uint16_t status, const nlohmann::json& answer);
AuthError auth_error(std::uint16_t status, const nlohmann::json& answer);

std::expected<Session, AuthError> exchange_code(const cloud_sync::Endpoint& endpoint, std::string_view code,
                                                std::string_view verifier);
std::expected<void, AuthError> send_email_sign_in(const cloud_sync::Endpoint& endpoint, std::string_view email,
                                                  std::string_view redirect_url, std::string_view challenge);
std::expected<Session, AuthError> verify_email_code(const cloud_sync::Endpoint& endpoint, std::string_view email,
                                                    std::string_view typed_code);
std::expected<Session, AuthError> refresh(const cloud_sync::Endpoint& endpoint, std::string_view refresh_token);
std::expected<void, AuthError> sign_out(const cloud_sync::Endpoint& endpoint, std::string_view access_token);

}  // namespace cloud_auth
}  // namespace orvane::cloud
