// The streamed POST of newline-delimited answers (model providers' chat streams, a
// model pull): a sink that splits an answer below 400 into lines and reads an error
// answer whole.
#include "orvane/http/client.hpp"

namespace orvane::http {
namespace {

struct Lines {
  const LineStream* stream = nullptr;
  bool decided = false;
  bool streaming = false;
  std::string pending;  // the incomplete last line, or the whole error body
  bool line_too_long = false;
  bool stopped = false;

  bool deliver(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (stream->on_line(line)) return true;
    stopped = true;
    return false;
  }

  bool too_long(std::size_t size) {
    if (size <= stream->max_line) return false;
    line_too_long = true;
    return true;
  }

  // Splits what arrived into lines; false ends the transfer.
  bool take(std::string_view data) {
    for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
      if (too_long(pending.size() + end)) return false;
      pending.append(data.substr(0, end));
      data.remove_prefix(end + 1);
      if (!deliver(pending)) return false;
      pending.clear();
    }
    if (too_long(pending.size() + data.size())) return false;
    pending.append(data);
    return true;
  }
};

}  // namespace

std::expected<Response, HttpError> post_lines(std::string_view url, const HeaderTable& headers,
                                              std::string_view body, const Limits& limits,
                                              const LineStream& stream) {
  Lines lines;
  lines.stream = &stream;
  Sink sink;
  sink.cancel = stream.cancel;
  sink.on_data = [&lines](std::string_view data, const Response& head) {
    if (!lines.decided) {
      lines.decided = true;
      lines.streaming = head.status > 0 && head.status < 400;
    }
    if (!lines.streaming) {
      lines.pending.append(data);
      return true;
    }
    return lines.take(data);
  };
  Request request{std::string(url)};
  request.headers = headers;
  request.body = body;
  auto answer = send_to(request, limits, sink);
  if (!answer) return answer;
  if (lines.line_too_long) {
    answer->stopped = false;
    answer->body_failure = HttpError::LineTooLong{};
    return answer;
  }
  if (!lines.streaming) {
    if (!answer->body_failure) answer->body = std::move(lines.pending);
    return answer;
  }
  // The last line may end without a line feed.
  if (!answer->stopped && !answer->body_failure && !lines.pending.empty()) answer->stopped = !lines.deliver(lines.pending);
  return answer;
}

}  // namespace orvane::http
