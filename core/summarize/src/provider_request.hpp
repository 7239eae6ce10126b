// The one request path to model providers: POST a JSON body with the caller's headers,
// record the answer in the usage ledger, and turn every way the exchange can go wrong
// (no network, the time limit, a redirect, an error status, an error inside a
// successful answer, an answer that is not JSON) into a coded SummaryFailure.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/summarize/failure.hpp"

namespace orvane::summarize {

// One to three (name, value) pairs, sent in order.
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// Blocks for at most the overall limit (120 s).
std::expected<nlohmann::json, SummaryFailure> send_provider_request(std::string_view url,
                                                                    const RequestHeaders& headers,
                                                                    const nlohmann::json& body);

// The overall limit of provider requests on the calling thread, shortened by tests for
// the scope of this value.
class ScopedRequestTimeLimit {
 public:
  explicit ScopedRequestTimeLimit(std::chrono::milliseconds limit);
  ~ScopedRequestTimeLimit();
  ScopedRequestTimeLimit(const ScopedRequestTimeLimit&) = delete;
  ScopedRequestTimeLimit& operator=(const ScopedRequestTimeLimit&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

// The limit in force on this thread: `standard` unless a test shortened it.
std::chrono::milliseconds request_time_limit(std::chrono::milliseconds standard);

}  // namespace orvane::summarize
