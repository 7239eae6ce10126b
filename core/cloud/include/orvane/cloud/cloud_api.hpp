// The REST client of the hosted service: one error type for every call of the cloud
// code, one authenticated procedure call, and the service's operations of a sync pass
// behind `CloudApi`, so the pass can run against any implementation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json/record.hpp"
#include "orvane/cloud/cloud_error.hpp"
#include "orvane/cloud/endpoint.hpp"
#include "orvane/cloud/json_post.hpp"
#include "orvane/cloud/sync_state.hpp"

namespace orvane::cloud::cloud_sync {


// A POST with a JSON body, 30 s for the whole exchange: any status is an answer, the
// body reads as null unless it is JSON. The client's `Offline` and `Timeout` are
// `Network`, anything else `Failed`, with the client's text.
std::expected<JsonAnswer, CloudError> post_json(std::string_view url, const nlohmann::json& body,
                                                const http::HeaderTable& headers);

// One authenticated call of `<base>/rest/v1/rpc/<function>`: the JSON answer of a 2xx,
// or the error its status maps to.
std::expected<nlohmann::json, CloudError> rpc(const Endpoint& endpoint, std::string_view access_token,
                                              std::string_view function, const nlohmann::json& arguments);

// One element of the `sync_push` answer, tagged by "status".
struct PushOutcome {
  enum Status : std::uint8_t { Applied, Unchanged, Stale, Rejected };
  Status status = Applied;
  std::string client_id;
  std::uint64_t revision = 0;  // all but `Rejected`
  std::string reason;          // `Rejected` only

  bool operator==(const PushOutcome&) const = default;
};

// The `sync_push` answer: an array of outcomes ("unreadable push answer").
std::expected<std::vector<PushOutcome>, CloudError> read_push_answer(const nlohmann::json& answer);
nlohmann::json to_json(const PushOutcome& outcome);

// The service's operations of a sync pass. `push` takes each outgoing item as its JSON
// object (the pass's `Outgoing::to_json`), in order; it does not compare the number of
// outcomes with the number of items.
class CloudApi {
 public:
  virtual ~CloudApi() = default;
  virtual std::expected<std::vector<PushOutcome>, CloudError> push(const std::vector<nlohmann::json>& items) = 0;
  virtual std::expected<std::vector<RemoteEntry>, CloudError> remote_state() = 0;
  virtual std::expected<std::uint64_t, CloudError> delete_all() = 0;
};

// The program's `CloudApi`: borrows the endpoint and the session's access token for one
// pass or one command.
class RestApi final : public CloudApi {
 public:
  RestApi(const Endpoint& endpoint, std::string_view access_token) : endpoint_(endpoint), access_token_(access_token) {}

  std::expected<std::vector<PushOutcome>, CloudError> push(const std::vector<nlohmann::json>& items) override;
  std::expected<std::vector<RemoteEntry>, CloudError> remote_state() override;
  std::expected<std::uint64_t, CloudError> delete_all() override;
  // Not a procedure: the billing function deletes the account and its payment records.
  std::expected<AccountDeletion, CloudError> delete_account_with_billing();

 private:
  const Endpoint& endpoint_;
  std::string_view access_token_;
};

}  // namespace orvane::cloud::cloud_sync
