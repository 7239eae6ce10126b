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
  // The streamed form: lines of an answer below 400 go to the stream as they arrive.
  CURL* curl = nullptr;
  const HttpStream* stream = nullptr;
  bool status_seen = false;
  bool streaming = false;
  std::size_t received = 0;
  std::string pending;  // the incomplete last line
  bool line_too_long = false;
  bool stopped = false;
  std::optional<HttpFailure> failure;  // of a transfer that ended after the status
};

bool deliver(Sink& sink, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (sink.stream->on_line(line)) return true;
  sink.stopped = true;
  return false;
}

// Splits what arrived into lines; false ends the transfer.
bool stream_lines(Sink& sink, std::string_view data) {
  sink.received += data.size();
  if (sink.received > sink.max_body) {
    sink.over_limit = true;
    return false;
  }
  for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
    if (sink.pending.size() + end > sink.stream->max_line) {
      sink.line_too_long = true;
      return false;
    }
    sink.pending.append(data.substr(0, end));
    data.remove_prefix(end + 1);
    if (!deliver(sink, sink.pending)) return false;
    sink.pending.clear();
  }
  if (sink.pending.size() + data.size() > sink.stream->max_line) {
    sink.line_too_long = true;
    return false;
  }
  sink.pending.append(data);
  return true;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->stream != nullptr && !sink->status_seen) {
    // The status line and headers are in by the first byte of the body.
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->status_seen = true;
    sink->streaming = status > 0 && status < 400;
  }
  if (sink->streaming) return stream_lines(*sink, std::string_view(data, bytes)) ? bytes : 0;
  if (sink->body.size() + bytes > sink->max_body) {
    sink->over_limit = true;
    return 0;  // stops the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load(std::memory_order_acquire) ? 1 : 0;  // 1 ends with CURLE_ABORTED_BY_CALLBACK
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
  if (sink.line_too_long) return {HttpFailureKind::Other, "the answer has a line longer than the size limit"};
  if (code == CURLE_ABORTED_BY_CALLBACK) return {HttpFailureKind::Other, "the request was cancelled"};
  std::string description = curl_easy_strerror(code);
  if (buffer[0] != '\0') description.append(": ").append(buffer);
  return {kind_of(code), std::move(description)};
}

}  // namespace

bool loopback_url(std::string_view url_text) {
  const std::string url(url_text);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) return false;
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

namespace {

// The answer of either form: `sink.body` holds what `http_post` answers with, or for a
// stream the body of an error status.
struct Exchanged {
  long status = 0;
  CURLcode code = CURLE_OK;
};

std::expected<Exchanged, HttpFailure> exchange(std::string_view url, const HeaderTable& headers,
                                               const std::string_view* body, const HttpLimits& limits, Sink& sink) {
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
  sink.max_body = limits.max_body;
  sink.curl = curl;
  char buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));
  // Text for a model server on this computer never leaves it through a proxy.
  if (loopback_url(target)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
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
  if (sink.stream != nullptr && sink.stream->cancel != nullptr) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, sink.stream->cancel);
  }

  Exchanged out;
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  if (out.code != CURLE_OK && out.status <= 0) return std::unexpected(failure_of(out.code, buffer, sink));
  if (out.code != CURLE_OK && !sink.stopped) sink.failure = failure_of(out.code, buffer, sink);
  return out;
}

std::expected<HttpAnswer, HttpFailure> whole(std::string_view url, const HeaderTable& headers,
                                             const std::string_view* body, const HttpLimits& limits) {
  Sink sink;
  auto done = exchange(url, headers, body, limits, sink);
  if (!done) return std::unexpected(std::move(done.error()));
  return HttpAnswer{static_cast<std::uint16_t>(done->status), std::move(sink.body), std::move(sink.failure)};
}

}  // namespace

std::expected<HttpAnswer, HttpFailure> http_post(std::string_view url, const HeaderTable& headers,
                                                 std::string_view body, const HttpLimits& limits) {
  return whole(url, headers, &body, limits);
}

std::expected<HttpAnswer, HttpFailure> http_get(std::string_view url, const HeaderTable& headers,
                                                const HttpLimits& limits) {
  return whole(url, headers, nullptr, limits);
}

std::expected<StreamAnswer, HttpFailure> http_post_stream(std::string_view url, const HeaderTable& headers,
                                                          std::string_view body, const HttpLimits& limits,
                                                          const HttpStream& stream) {
  Sink sink;
  sink.stream = &stream;
  auto done = exchange(url, headers, &body, limits, sink);
  if (!done) return std::unexpected(std::move(done.error()));
  StreamAnswer answer{static_cast<std::uint16_t>(done->status), std::move(sink.body), std::move(sink.failure),
                      sink.stopped || done->code == CURLE_ABORTED_BY_CALLBACK};
  if (done->code == CURLE_ABORTED_BY_CALLBACK) answer.body_failure.reset();
  // The last line may end without a line feed.
  if (sink.streaming && done->code == CURLE_OK && !sink.pending.empty()) answer.stopped = !deliver(sink, sink.pending);
  return answer;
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
