#include "orvane/cloud/cloud_api.hpp"

#include <fmt/format.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::cloud::cloud_sync {
namespace {

constexpr std::chrono::milliseconds call_limit{30'000};
constexpr std::size_t max_message_chars = 120;

// The first `count` characters of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == count) break;
  }
  return text.substr(0, at);
}

std::string string_member(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

http::HeaderTable call_headers(const Endpoint& endpoint, std::string_view access_token) {
  return {{"apikey", endpoint.publishable_key}, {"Authorization", fmt::format("Bearer {}", access_token)}};
}

// The two shapes of a push outcome; the tag picks one, the record kit reads it.
struct RevisionOutcome {
  std::string status;
  std::string client_id;
  std::uint64_t revision = 0;
  static const json::Record<RevisionOutcome>& json_record() {
    static const json::Record<RevisionOutcome> r{"PushOutcome",
                                                 {
                                                     json::required("status", &RevisionOutcome::status),
                                                     json::required("client_id", &RevisionOutcome::client_id),
                                                     json::required("revision", &RevisionOutcome::revision),
                                                 }};
    return r;
  }
};

struct RejectedOutcome {
  std::string status;
  std::string client_id;
  std::string reason;
  static const json::Record<RejectedOutcome>& json_record() {
    static const json::Record<RejectedOutcome> r{"PushOutcome",
                                                 {
                                                     json::required("status", &RejectedOutcome::status),
                                                     json::required("client_id", &RejectedOutcome::client_id),
                                                     json::required("reason", &RejectedOutcome::reason),
                                                 }};
    return r;
  }
};

struct DeleteAnswer {
  std::uint64_t meetings_deleted = 0;
  static const json::Record<DeleteAnswer>& json_record() {
    static const json::Record<DeleteAnswer> r{"DeleteAnswer",
                                              {json::required("meetings_deleted", &DeleteAnswer::meetings_deleted)}};
    return r;
  }
};

constexpr std::array<std::string_view, 4> outcome_tags = {"applied", "unchanged", "stale", "rejected"};

std::optional<PushOutcome> read_outcome(const nlohmann::json& element) {
  const std::string tag = string_member(element, "status");
  std::size_t index = 0;
  while (index < outcome_tags.size() && outcome_tags[index] != tag) ++index;
  if (index == outcome_tags.size()) return std::nullopt;
  PushOutcome out{static_cast<PushOutcome::Status>(index), {}, 0, {}};
  if (out.status == PushOutcome::Rejected) {
    auto read = json::read_parsed<RejectedOutcome>(element);
    if (!read) return std::nullopt;
    out.client_id = std::move(read->client_id);
    out.reason = std::move(read->reason);
    return out;
  }
  auto read = json::read_parsed<RevisionOutcome>(element);
  if (!read) return std::nullopt;
  out.client_id = std::move(read->client_id);
  out.revision = read->revision;
  return out;
}

}  // namespace

std::string CloudError::detail() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Unauthorized>) return "unauthorized";
        else if constexpr (std::is_same_v<V, Server>) return fmt::format("status {}: {}", v.status, v.message);
        else return v.text;
      },
      value);
}

std::expected<JsonAnswer, CloudError> post_json(std::string_view url, const nlohmann::json& body,
                                                const http::HeaderTable& headers) {
  auto answer = post_json(url, body, headers, call_limit);
  if (answer) return std::move(*answer);
  if (answer.error().kind() == http::FailureKind::Other) return std::unexpected(CloudError::Failed{answer.error().text()});
  return std::unexpected(CloudError::Network{answer.error().text()});
}

std::expected<nlohmann::json, CloudError> rpc(const Endpoint& endpoint, std::string_view access_token,
                                              std::string_view function, const nlohmann::json& arguments) {
  const std::string url = fmt::format("{}/rest/v1/rpc/{}", endpoint.base_url, function);
  auto answer = post_json(url, arguments, call_headers(endpoint, access_token));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) return std::move(answer->body);
  if (status == 401) return std::unexpected(CloudError::Unauthorized{});
  // Only the string form is the database's "insufficient privilege".
  if (status == 403 && string_member(answer->body, "code") == "42501") return std::unexpected(CloudError::Unauthorized{});
  if (status >= 400 && status <= 499) {
    const std::string code = string_member(answer->body, "code");
    const std::string text = string_member(answer->body, "message");
    const std::string message = fmt::format("{} {}", code, first_chars(text, max_message_chars));
    return std::unexpected(CloudError::Server{status, std::string(base::text::trim_white_space(message))});
  }
  return std::unexpected(CloudError::Failed{fmt::format("status {}", status)});
}

std::expected<std::vector<PushOutcome>, CloudError> read_push_answer(const nlohmann::json& answer) {
  const CloudError unreadable = CloudError::Failed{"unreadable push answer"};
  if (!answer.is_array()) return std::unexpected(unreadable);
  std::vector<PushOutcome> out;
  out.reserve(answer.size());
  for (const auto& element : answer) {
    auto outcome = read_outcome(element);
    if (!outcome) return std::unexpected(unreadable);
    out.push_back(std::move(*outcome));
  }
  return out;
}

nlohmann::json to_json(const PushOutcome& outcome) {
  nlohmann::json out = {{"status", outcome_tags[outcome.status]}, {"client_id", outcome.client_id}};
  if (outcome.status == PushOutcome::Rejected) out["reason"] = outcome.reason;
  else out["revision"] = outcome.revision;
  return out;
}

std::expected<std::vector<PushOutcome>, CloudError> RestApi::push(const std::vector<nlohmann::json>& items) {
  nlohmann::json body = {{"items", nlohmann::json(items)}, {"source", "desktop"}};
  auto answer = rpc(endpoint_, access_token_, "sync_push", body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_push_answer(*answer);
}

std::expected<std::vector<RemoteEntry>, CloudError> RestApi::remote_state() {
  auto answer = rpc(endpoint_, access_token_, "sync_state", nlohmann::json::object());
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto entries = read_remote_state(json::Json(*answer));
  if (!entries) return std::unexpected(std::move(entries.error()));
  return std::move(*entries);
}

std::expected<std::uint64_t, CloudError> RestApi::delete_all() {
  auto answer = rpc(endpoint_, access_token_, "delete_my_cloud_data", {{"source", "desktop"}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The record kit would also read a record from an array.
  auto read = answer->is_object() ? json::read_parsed<DeleteAnswer>(*answer)
                                  : json::Read<DeleteAnswer>(std::unexpected(json::ReadError{"not an object"}));
  if (!read) return std::unexpected(CloudError::Failed{"unreadable delete answer"});
  return read->meetings_deleted;
}

std::expected<AccountDeletion, CloudError> RestApi::delete_account_with_billing() {
  const std::string url = fmt::format("{}/functions/v1/billing", endpoint_.base_url);
  auto answer = post_json(url, {{"action", "delete_account"}}, call_headers(endpoint_, access_token_));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::uint16_t status = answer->status;
  if (status == 401 || status == 403) return std::unexpected(CloudError::Unauthorized{});
  if (status < 200 || status > 299) return std::unexpected(CloudError::Failed{fmt::format("billing status {}", status)});
  auto stripe = read_account_deletion(json::Json(answer->body));
  if (!stripe) return std::unexpected(std::move(stripe.error()));
  return AccountDeletion{true, *stripe};
}

}  // namespace orvane::cloud::cloud_sync
