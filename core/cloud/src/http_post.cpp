#include "orvane/cloud/http_post.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::cloud::cloud_sync {
namespace {

struct Sink {
  std::string body;
  std::size_t max_body = 0;
  bool over_limit = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->max_body) {
    sink->over_limit = true;
    return 0;  // stops the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

HttpFailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PROXY: return HttpFailureKind::Offline;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailureKind::Timeout;
    default: return HttpFailureKind::Other;
  }
}

HttpFailure failure_of(CURLcode code, const char* buffer, const Sink& sink) {
  if (sink.over_limit) return {HttpFailureKind::Other, "the answer is larger than the size limit"};
  std::string description = curl_easy_strerror(code);
  if (buffer[0] != '\0') description.append(": ").append(buffer);
  return {kind_of(code), std::move(description)};
}

// Whether the URL's host is this computer: "localhost", 127.0.0.0/8 or ::1 (also as an
// IPv4-mapped address). A URL curl cannot parse is not.
bool loopback_target(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr) return false;
  std::string host(raw);
  curl_free(raw);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.size() == 9 && curl_strnequal(host.c_str(), "localhost", 9)) return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
  static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(v6, v6 + 16, loopback)) return true;
  return std::equal(v6, v6 + 12, mapped) && v6[12] == 127;
}

std::expected<HttpAnswer, HttpFailure> exchange(std::string_view url, const HeaderTable& headers,
                                                const std::string_view* body, const HttpLimits& limits) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(HttpFailure{HttpFailureKind::Other, "could not create an HTTP client"});
  CURL* curl = handle.get();

  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip for large bodies
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, &curl_slist_free_all);

  const std::string target(url);
  Sink sink{{}, limits.max_body, false};
  char buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));
  // Text for a model server on this computer never leaves it through a proxy.
  if (loopback_target(target)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, buffer);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK && status <= 0) return std::unexpected(failure_of(code, buffer, sink));

  HttpAnswer answer{static_cast<std::uint16_t>(status), std::move(sink.body), std::nullopt};
  if (code != CURLE_OK) answer.body_failure = failure_of(code, buffer, sink);
  return answer;
}

}  // namespace

std::expected<HttpAnswer, HttpFailure> http_post(std::string_view url, const HeaderTable& headers,
                                                 std::string_view body, const HttpLimits& limits) {
  return exchange(url, headers, &body, limits);
}

std::expected<HttpAnswer, HttpFailure> http_get(std::string_view url, const HeaderTable& headers,
                                                const HttpLimits& limits) {
  return exchange(url, headers, nullptr, limits);
}

std::expected<JsonAnswer, HttpFailure> post_json(std::string_view url, const nlohmann::json& body,
                                                 const HeaderTable& extra_headers, std::chrono::milliseconds limit) {
  HeaderTable headers = extra_headers;
  headers.emplace_back("Content-Type", "application/json");
  HttpLimits limits;
  limits.overall = limit;
  auto answer = http_post(url, headers, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), limits);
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
