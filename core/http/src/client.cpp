// One libcurl easy handle per call: the request's shape and limits become options, the
// body goes to the answer or to the caller's sink, and the outcome becomes a value.
#include "orvane/http/client.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "orvane/base/text/ascii.hpp"
#include "orvane/http/url.hpp"

#include "curl_library.hpp"

namespace orvane::http {
namespace {

// What one transfer has seen so far.
struct Transfer {
  CURL* curl = nullptr;
  const Limits* limits = nullptr;
  const Sink* sink = nullptr;
  Response response;
  std::uint64_t received = 0;
  bool head_done = false;
  bool over_limit = false;
  bool sink_stopped = false;
  bool cancelled = false;
  bool head_timed_out = false;
  std::chrono::steady_clock::time_point started;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect): its own headers count.
    t->response.headers.clear();
  } else if (base::text::trim(line).empty()) {
    t->head_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(base::text::trim(line.substr(0, colon))),
                                     std::string(base::text::trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  t->received += bytes;
  if (t->limits->max_body && t->received > *t->limits->max_body) {
    t->over_limit = true;
    return 0;  // stops the transfer with CURLE_WRITE_ERROR
  }
  if (t->sink == nullptr) {
    t->response.body.append(data, bytes);
    return bytes;
  }
  if (t->response.status == 0) {
    // The status line and headers are in by the first byte of the body.
    long status = 0;
    detail::curl().curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = static_cast<std::uint16_t>(status);
  }
  if (t->sink->on_data(std::string_view(data, bytes), t->response)) return bytes;
  t->sink_stopped = true;
  return 0;
}

// Cancellation, and the time limit of the first response head (connecting has its own).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink != nullptr && t->sink->cancel != nullptr && t->sink->cancel->load(std::memory_order_acquire)) {
    t->cancelled = true;
    return 1;  // ends with CURLE_ABORTED_BY_CALLBACK
  }
  if (!t->limits->response_head || t->head_done) return 0;
  curl_off_t sent_us = 0;
  if (detail::curl().curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &sent_us) != CURLE_OK || sent_us <= 0)
    return 0;
  const auto since_start = std::chrono::steady_clock::now() - t->started;
  if (since_start < std::chrono::microseconds(sent_us) + *t->limits->response_head) return 0;
  t->head_timed_out = true;
  return 1;
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PROXY: return FailureKind::Offline;
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::Timeout;
    default: return FailureKind::Other;
  }
}

HttpError failure_of(CURLcode code, const char* buffer, const Transfer& t) {
  if (t.head_timed_out) return HttpError::NoResponse{*t.limits->response_head};
  if (t.over_limit) return HttpError::TooLarge{};
  if (t.cancelled) return HttpError::Cancelled{};
  return HttpError::Transfer{kind_of(code), detail::curl().curl_easy_strerror(code), buffer};
}

// Failures that are not about reading a body, even once a status arrived: a redirect
// refused or past its count, an error status the call fails on.
bool refused(CURLcode code) {
  return code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_HTTP_RETURNED_ERROR;
}

void set_options(CURL* curl, const Request& request, const Limits& limits, Transfer& t) {
  const detail::Curl& lib = detail::curl();
  lib.curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  const char* protocols = request.https_only ? "https" : "http,https";
  lib.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  lib.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  lib.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, limits.redirects.follow ? 1L : 0L);
  if (limits.redirects.follow) lib.curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits.redirects.max);
  lib.curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));
  if (limits.connect) lib.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count()));
  if (limits.low_speed) {
    lib.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed->bytes_per_second);
    lib.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed->time.count()));
  }
  if (request.ca_file) lib.curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
  if (request.fail_on_error_status) lib.curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  if (request.read_to_close) lib.curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  // Text for a server on this computer never leaves it through a proxy.
  if ((request.loopback_direct && loopback_url(request.url)) || !request.pins.empty())
    lib.curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (request.port) lib.curl_easy_setopt(curl, CURLOPT_PORT, static_cast<long>(*request.port));
  if (request.head) {
    lib.curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    lib.curl_easy_setopt(curl, CURLOPT_POST, 1L);
    lib.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    lib.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  } else {
    lib.curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  lib.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  lib.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  lib.curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  lib.curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  if ((t.sink != nullptr && t.sink->cancel != nullptr) || limits.response_head) {
    lib.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    lib.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  }
}

// libcurl's "host:port:address[,address]" lines, IPv6 addresses in brackets.
curl_slist* pin_entries(const std::vector<Request::Pin>& pins) {
  curl_slist* list = nullptr;
  for (const auto& pin : pins) {
    std::string line = pin.host + ":" + std::to_string(pin.port) + ":";
    for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
      const auto& a = pin.addresses[i];
      if (i > 0) line += ',';
      line += a.find(':') != std::string::npos ? "[" + a + "]" : a;
    }
    list = detail::curl().curl_slist_append(list, line.c_str());
  }
  return list;
}

std::expected<Response, HttpError> exchange(const Request& request, const Limits& limits, const Sink* sink) {
  if (!detail::curl_library()) return std::unexpected(HttpError::NoClient{});
  const detail::Curl& lib = detail::curl();
  static std::once_flag global;
  std::call_once(global, [&] { lib.curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(lib.curl_easy_init(), lib.curl_easy_cleanup);
  if (!handle) return std::unexpected(HttpError::NoClient{});
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pin_list(pin_entries(request.pins),
                                                                       lib.curl_slist_free_all);
  if (pin_list) lib.curl_easy_setopt(curl, CURLOPT_RESOLVE, pin_list.get());

  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) list = lib.curl_slist_append(list, (name + ": " + value).c_str());
  list = lib.curl_slist_append(list, "Expect:");  // no 100-continue round trip for large bodies
  if (request.read_to_close) list = lib.curl_slist_append(list, "Connection: close");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, lib.curl_slist_free_all);

  Transfer t;
  t.curl = curl;
  t.limits = &limits;
  t.sink = sink;
  char buffer[CURL_ERROR_SIZE] = {};
  set_options(curl, request, limits, t);
  lib.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  lib.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, buffer);

  t.started = std::chrono::steady_clock::now();
  const CURLcode code = lib.curl_easy_perform(curl);
  long status = 0;
  lib.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK && (status <= 0 || t.head_timed_out || refused(code)))
    return std::unexpected(failure_of(code, buffer, t));
  t.response.status = static_cast<std::uint16_t>(status);
  if (code == CURLE_OK) return std::move(t.response);
  if (t.sink_stopped || t.cancelled) {
    t.response.stopped = true;
  } else {
    t.response.body_failure = failure_of(code, buffer, t);
    t.response.body.clear();
  }
  return std::move(t.response);
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (base::text::equals_ignore_ascii_case(key, name)) return value;
  return std::nullopt;
}

std::string status_text(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> phrases[] = {
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {304, "Not Modified"},     {400, "Bad Request"},       {401, "Unauthorized"},
      {403, "Forbidden"},        {404, "Not Found"},         {405, "Method Not Allowed"},
      {408, "Request Timeout"},  {410, "Gone"},              {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"},  {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, phrase] : phrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{}", status);
}

std::expected<Response, HttpError> send(const Request& request, const Limits& limits) {
  return exchange(request, limits, nullptr);
}

std::expected<Response, HttpError> send_to(const Request& request, const Limits& limits, const Sink& sink) {
  return exchange(request, limits, &sink);
}

std::expected<Response, HttpError> post(std::string_view url, const HeaderTable& headers, std::string_view body,
                                        const Limits& limits) {
  Request request{std::string(url)};
  request.headers = headers;
  request.body = body;
  return send(request, limits);
}

std::expected<Response, HttpError> get(std::string_view url, const HeaderTable& headers, const Limits& limits) {
  Request request{std::string(url)};
  request.headers = headers;
  return send(request, limits);
}

}  // namespace orvane::http
