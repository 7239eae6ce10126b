// A JSON POST to the hosted service over the one HTTP client: the answer's status and
// its body as JSON, where a body that is blank, not JSON or could not be read counts as
// null.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/http/client.hpp"

namespace orvane::cloud::cloud_sync {

struct JsonAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;
};

std::expected<JsonAnswer, http::HttpError> post_json(std::string_view url, const nlohmann::json& body,
                                                     const http::HeaderTable& extra_headers,
                                                     std::chrono::milliseconds limit);

}  // namespace orvane::cloud::cloud_sync
