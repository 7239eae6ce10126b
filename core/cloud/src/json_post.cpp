#include "orvane/cloud/json_post.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::cloud::cloud_sync {

std::expected<JsonAnswer, http::HttpError> post_json(std::string_view url, const nlohmann::json& body,
                                                     const http::HeaderTable& extra_headers,
                                                     std::chrono::milliseconds limit) {
  http::HeaderTable headers = extra_headers;
  headers.emplace_back("Content-Type", "application/json");
  http::Limits limits;
  limits.overall = limit;
  auto answer = http::post(url, headers, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), limits);
  if (!answer) return std::unexpected(std::move(answer.error()));
  JsonAnswer out{answer->status, nullptr};
  if (answer->body_failure) return out;
  const std::string_view text = answer->body;
  if (!base::text::valid_utf8(text) || base::text::trim_white_space(text).empty()) return out;
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) out.body = std::move(parsed);
  return out;
}

}  // namespace orvane::cloud::cloud_sync
