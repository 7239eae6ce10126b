#include "orvane/cloud/cloud_auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::cloud {
namespace cloud_auth {
namespace {

using cloud_sync::Endpoint;

constexpr std::size_t verifier_bytes = 32;

std::string auth_string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An integer that fits a signed 64-bit number (12.5 and 2^63 do not).
std::optional<std::int64_t> int64_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned() && found->get<std::uint64_t>() <= INT64_MAX)
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  return std::nullopt;
}

// "+" is a space, "%XX" a byte; a "%" without two hex digits stays as it is.
bool valid_email(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = address.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  if (address.size() > max_email_bytes || address.back() == '.') return false;
  return base::text::split_white_space(address).size() == 1;
}

std::optional<std::string> trimmed(std::string_view text) {
  if (!base::text::valid_utf8(text)) return std::nullopt;
  return std::string(base::text::trim_white_space(text));
}

}  // namespace

const json::Record<CloudUser>& CloudUser::json_record() {
  static const json::Record<CloudUser> r{"CloudUser",
                                         {
                                             json::required("id", &CloudUser::id),
                                             json::optional_defaulted("email", &CloudUser::email),
                                             json::optional_defaulted("provider", &CloudUser::provider),
                                         }};
  return r;
}

const json::Record<Session>& Session::json_record() {
  static const json::Record<Session> r{"Session",
                                       {
                                           json::required("access_token", &Session::access_token),
                                           json::required("refresh_token", &Session::refresh_token),
                                           json::required("expires_at", &Session::expires_at),
                                           json::required("user", &Session::user),
                                       }};
  return r;
}

std::string AuthError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Offline> || std::is_same_v<V, Failed>) return v.message;
        else if constexpr (std::is_same_v<V, Canceled>) return "canceled";
        else if constexpr (std::is_same_v<V, Expired>) return "expired";
        else if constexpr (std::is_same_v<V, EmailInvalid>) return "email invalid";
        else if constexpr (std::is_same_v<V, RateLimited>) return "rate limited";
        else return "session ended";
      },
      value);
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base::text::base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::expected<PkcePair, AuthError> pkce_pair(RandomSource source) {
  std::string bytes(verifier_bytes, '\0');
  if (!fill_random(std::as_writable_bytes(std::span(bytes.data(), bytes.size())), source))
    return std::unexpected(AuthError::Failed{"no randomness"});
  PkcePair pair{base::text::base64url(bytes), {}};
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

std::expected<std::string, AuthError> random_state(RandomSource source) {
  auto state = cloud_sync::random_hex(source);
  if (!state) return std::unexpected(AuthError::Failed{"no randomness"});
  return std::move(*state);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out.push_back(c);
    else
      out += fmt::format("%{:02X}", byte);
  }
  return out;
}

std::string authorize_url(const Endpoint& endpoint, std::string_view redirect_url, std::string_view challenge) {
  return fmt::format("{}/auth/v1/authorize?provider={}&redirect_to={}&code_challenge={}&code_challenge_method=s256",
                     endpoint.base_url, "google", percent_encode(redirect_url), percent_encode(challenge));
}

bool same_state(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::expected<std::string, AuthError> callback_code(std::string_view target, std::string_view expected_state) {
  const std::size_t question = target.find('?');
  if (target.substr(0, question) != "/auth/callback") return std::unexpected(AuthError::Failed{"unexpected callback path"});
  const auto fields =
      base::text::form_fields(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
  const auto field = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = fields.find(std::string(name));
    if (found == fields.end()) return std::nullopt;
    return base::text::to_valid_utf8(found->second);
  };
  const std::optional<std::string> code = field("code"), state = field("state");
  const std::optional<std::string> error = field("error"), error_code = field("error_code");
  if (!state || !same_state(*state, expected_state))
    return std::unexpected(AuthError::Failed{"callback state mismatch"});
  if (error || error_code) {
    const auto expired = [](const std::optional<std::string>& text) {
      return text && text->find("expired") != std::string::npos;
    };
    if (expired(error) || expired(error_code)) return std::unexpected(AuthError::Expired{});
    return std::unexpected(AuthError::Canceled{});
  }
  if (!code || code->empty()) return std::unexpected(AuthError::Canceled{});
  return std::move(*code);
}

std::expected<cloud_sync::JsonAnswer, AuthError> post_json(const Endpoint& endpoint, std::string_view url,
                                                           const nlohmann::json& body,
                                                           std::optional<std::string_view> bearer) {
  http::HeaderTable headers = {{"apikey", endpoint.publishable_key}};
  if (bearer) headers.emplace_back("Authorization", fmt::format("Bearer {}", *bearer));
  auto answer = cloud_sync::post_json(url, body, headers);
  if (answer) return std::move(*answer);
  if (const auto* network = std::get_if<cloud_sync::CloudError::Network>(&answer.error().value))
    return std::unexpected(AuthError::Offline{network->text});
  return std::unexpected(AuthError::Failed{answer.error().detail()});
}

AuthError auth_error(std::uint16_t status, const nlohmann::json& answer) {
  std::string code = auth_string_member(answer, "error_code");
  if (code.empty() && !optional_string(answer, "error_code")) code = auth_string_member(answer, "error");
  static constexpr std::array<std::string_view, 4> expired = {"otp_expired", "bad_code_verifier",
                                                              "flow_state_expired", "flow_state_not_found"};
  static constexpr std::array<std::string_view, 5> ended = {"user_not_found", "session_expired", "session_not_found",
                                                            "refresh_token_not_found", "refresh_token_already_used"};
  const auto among = [&code](const auto& list) { return std::find(list.begin(), list.end(), code) != list.end(); };
  if (among(expired)) return AuthError::Expired{};
  if (code == "validation_failed" || code == "email_address_invalid") return AuthError::EmailInvalid{};
  if (code == "over_request_rate_limit" || code == "over_email_send_rate_limit") return AuthError::RateLimited{};
  if (among(ended) || (code == "invalid_grant" && status == 400)) return AuthError::SessionEnded{};
  if (status == 429) return AuthError::RateLimited{};
  return AuthError::Failed{std::string(base::text::trim_white_space(fmt::format("status {} {}", status, code)))};
}

std::expected<Session, AuthError> parse_session(std::uint16_t status, const nlohmann::json& answer) {
  if (status < 200 || status > 299) return std::unexpected(auth_error(status, answer));
  const AuthError incomplete = AuthError::Failed{"incomplete session"};
  const auto access = optional_string(answer, "access_token");
  const auto refresh = optional_string(answer, "refresh_token");
  if (!access || !refresh || !answer.contains("user")) return std::unexpected(incomplete);
  const nlohmann::json& user = answer["user"];
  const auto id = optional_string(user, "id");
  if (!id) return std::unexpected(incomplete);
  Session session{*access, *refresh, 0, CloudUser{*id, optional_string(user, "email"), std::nullopt}};
  if (user.contains("app_metadata")) session.user.provider = optional_string(user["app_metadata"], "provider");
  if (auto at = int64_member(answer, "expires_at")) {
    session.expires_at = *at;
  } else {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    session.expires_at = now + int64_member(answer, "expires_in").value_or(default_token_lifetime);
  }
  return session;
}

namespace {

std::expected<Session, AuthError> token_request(const Endpoint& endpoint, const std::string& url,
                                                const nlohmann::json& body) {
  auto answer = post_json(endpoint, url, body, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_session(answer->status, answer->body);
}

}  // namespace

std::expected<Session, AuthError> exchange_code(const Endpoint& endpoint, std::string_view code,
                                                std::string_view verifier) {
  return token_request(endpoint, fmt::format("{}/auth/v1/token?grant_type=pkce", endpoint.base_url),
                       {{"auth_code", code}, {"code_verifier", verifier}});
}

std::expected<void, AuthError> send_email_sign_in(const Endpoint& endpoint, std::string_view email,
                                                  std::string_view redirect_url, std::string_view challenge) {
  const auto address = trimmed(email);
  if (!address || !valid_email(*address)) return std::unexpected(AuthError::EmailInvalid{});
  const std::string url = fmt::format("{}/auth/v1/otp?redirect_to={}", endpoint.base_url, percent_encode(redirect_url));
  const nlohmann::json body = {{"email", *address},
                               {"create_user", true},
                               {"code_challenge", challenge},
                               {"code_challenge_method", "s256"}};
  auto answer = post_json(endpoint, url, body, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(auth_error(answer->status, answer->body));
  return {};
}

std::expected<Session, AuthError> verify_email_code(const Endpoint& endpoint, std::string_view email,
                                                    std::string_view typed_code) {
  if (!base::text::valid_utf8(typed_code)) return std::unexpected(AuthError::Expired{});
  std::string digits;
  for (const auto word : base::text::split_white_space(typed_code)) digits += word;
  const bool all_digits = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits.size() < min_code_digits || !all_digits) return std::unexpected(AuthError::Expired{});
  const std::string address = trimmed(email).value_or(std::string(email));
  return token_request(endpoint, fmt::format("{}/auth/v1/verify", endpoint.base_url),
                       {{"type", "email"}, {"email", address}, {"token", digits}});
}

std::expected<Session, AuthError> refresh(const Endpoint& endpoint, std::string_view refresh_token) {
  return token_request(endpoint, fmt::format("{}/auth/v1/token?grant_type=refresh_token", endpoint.base_url),
                       {{"refresh_token", refresh_token}});
}

std::expected<void, AuthError> sign_out(const Endpoint& endpoint, std::string_view access_token) {
  auto answer = post_json(endpoint, fmt::format("{}/auth/v1/logout?scope=local", endpoint.base_url),
                          nlohmann::json::object(), access_token);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::uint16_t status = answer->status;
  // The session is already gone for these.
  if ((status >= 200 && status <= 299) || status == 401 || status == 403 || status == 404) return {};
  return std::unexpected(auth_error(status, answer->body));
}

}  // namespace cloud_auth
}  // namespace orvane::cloud
