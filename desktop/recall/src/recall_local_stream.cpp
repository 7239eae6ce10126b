// The local model server's answer to a Recall turn: the Ollama chat API (one JSON object
// per line) or an OpenAI-compatible chat completions stream (server-sent events), read
// within an 8 MiB budget and relayed piece by piece; committed only when it ends cleanly.
#include <cstdio>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"
#include "orvane/desktop_state/stream_frames.hpp"
#include "orvane/http/client.hpp"

namespace orvane::desktop_recall::commands {

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t stream_budget = 8'388'609;  // 8 MiB and one byte

enum class StreamEnd { reading, completed, failed, closed_early, cancelled };

// The payload of a "data:" line of more than 4 bytes, trimmed; none for other lines.
std::optional<std::string_view> data_payload(std::string_view line) {
  if (line.size() <= 4 || !line.starts_with("data:")) return std::nullopt;
  return base::text::trim_white_space(line.substr(5));
}

std::optional<nlohmann::json> parsed_payload(std::string_view line) {
  const auto payload = data_payload(line);
  if (!payload || payload->empty() || *payload == "[DONE]") return std::nullopt;
  auto value = nlohmann::json::parse(*payload, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const nlohmann::json* first_delta(const nlohmann::json& frame) {
  if (!frame.is_object()) return nullptr;
  const auto choices = frame.find("choices");
  if (choices == frame.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return nullptr;
  const auto delta = (*choices)[0].find("delta");
  return delta != (*choices)[0].end() && delta->is_object() ? &*delta : nullptr;
}

std::optional<std::string> nonempty_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::ordered_json request_body(const RecallStreamJob& job) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  const auto message = [](std::string_view role, const std::string& content) {
    return nlohmann::ordered_json{{"content", content}, {"role", role}};
  };
  for (const desktop_state::commands::RecallTurnRecord& turn : job.history) {
    messages.push_back(message("user", turn.question));
    messages.push_back(message("assistant", turn.answer));
  }
  messages.push_back(message("user", job.prompt));
  return {{"messages", std::move(messages)}, {"model", job.model}, {"stream", true}};
}

// One stream's reading state: the line loop of its dialect over the budgeted body.
class StreamReader {
 public:
  StreamReader(const RecallStreamJob& job, const RecallChatServices& services)
      : job_(job), services_(services), cancel_(*job.claim.cancel) {}

  // Takes a piece of the body; false once the loop has ended or the budget is used up.
  bool feed(std::string_view data) {
    if (end_ != StreamEnd::reading) return false;
    const std::uint64_t room = stream_budget - read_;
    if (data.size() >= room) {
      data = data.substr(0, room);
      exhausted_ = true;
    }
    read_ += data.size();
    pending_ += data;
    std::size_t start = 0;
    for (std::size_t nl; end_ == StreamEnd::reading && (nl = pending_.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      std::string_view line(pending_.data() + start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      take_line(line);
    }
    pending_.erase(0, start);
    if (exhausted_ && end_ == StreamEnd::reading) finish_body();
    return end_ == StreamEnd::reading;
  }

  // End of data: a last line without a line feed, then "closed early" unless the loop ended.
  void finish_body() {
    if (end_ == StreamEnd::reading && !pending_.empty()) {
      std::string last = std::exchange(pending_, {});
      if (last.ends_with('\r')) last.pop_back();
      take_line(last);
    }
    if (end_ == StreamEnd::reading) end_ = cancel_.load() ? StreamEnd::cancelled : StreamEnd::closed_early;
  }

  void fail_transport() {
    if (end_ == StreamEnd::reading) end_ = StreamEnd::failed;
  }

  StreamEnd end() const { return cancel_.load() ? StreamEnd::cancelled : end_; }
  bool exhausted() const { return exhausted_; }
  const std::string& answer() const { return answer_; }

 private:
  void take_line(std::string_view line) {
    if (cancel_.load()) {
      end_ = StreamEnd::cancelled;
      return;
    }
    if (!base::text::valid_utf8(line)) {
      std::fputs(fmt::format("[recall-chat/{}] read error: stream did not contain valid UTF-8\n", tag()).c_str(),
                 stderr);
      end_ = StreamEnd::failed;
      return;
    }
    if (job_.dialect == RecallDialect::openai_compatible)
      openai_line(line);
    else
      ollama_line(line);
  }

  const char* tag() const { return job_.dialect == RecallDialect::ollama ? "ollama" : "openai-compatible"; }

  void text(const std::string& piece) {
    if (cancel_.load()) {
      end_ = StreamEnd::cancelled;
      return;
    }
    answer_ += piece;
    services_.emit(recall_chunk_event, nlohmann::json{{"type", "text"}, {"text", piece}});
  }

  void openai_line(std::string_view line) {
    if (sse_frame_is_malformed(line)) {
      std::fputs("[recall-chat/openai-compatible] malformed data frame\n", stderr);
      end_ = StreamEnd::failed;
      return;
    }
    if (desktop_state::commands::error_payload(line)) {
      std::fputs("[recall-chat/openai-compatible] provider error frame\n", stderr);
      end_ = StreamEnd::failed;
      return;
    }
    if (data_payload(base::text::trim_white_space(line)) == std::optional<std::string_view>("[DONE]")) {
      end_ = StreamEnd::completed;
      return;
    }
    if (!thinking_sent_ && answer_.empty() && openai_delta_has_reasoning(line)) {
      thinking_sent_ = true;
      services_.emit(recall_chunk_event, nlohmann::json{{"type", "thinking"}});
    }
    if (auto content = openai_delta_content(line)) text(*content);
  }

  void ollama_line(std::string_view line) {
    if (base::text::is_blank(line)) return;
    const auto frame = nlohmann::json::parse(line, nullptr, false);
    if (frame.is_discarded()) {
      std::fputs("[recall-chat/ollama] malformed frame\n", stderr);
      end_ = StreamEnd::failed;
      return;
    }
    if (!frame.is_object()) return;
    if (const auto error = frame.find("error"); error != frame.end() && !error->is_null()) {
      std::fputs("[recall-chat/ollama] provider error frame\n", stderr);
      end_ = StreamEnd::failed;
      return;
    }
    const auto done = frame.find("done");
    const bool finished = done != frame.end() && done->is_boolean() && done->get<bool>();
    if (const auto message = frame.find("message"); message != frame.end() && message->is_object()) {
      if (const auto content = message->find("content"); content != message->end() && content->is_string()) {
        text(content->get<std::string>());
        if (end_ != StreamEnd::reading) return;
      }
    }
    if (finished) end_ = StreamEnd::completed;
  }

  const RecallStreamJob& job_;
  const RecallChatServices& services_;
  const std::atomic<bool>& cancel_;
  std::string pending_;
  std::string answer_;
  std::uint64_t read_ = 0;
  bool exhausted_ = false;
  bool thinking_sent_ = false;
  StreamEnd end_ = StreamEnd::reading;
};

}  // namespace

bool sse_frame_is_malformed(std::string_view line) {
  const auto payload = data_payload(base::text::trim_white_space(line));
  if (!payload || payload->empty() || *payload == "[DONE]") return false;
  return nlohmann::json::parse(*payload, nullptr, false).is_discarded();
}

bool openai_delta_has_reasoning(std::string_view line) {
  const auto frame = parsed_payload(line);
  const nlohmann::json* delta = frame ? first_delta(*frame) : nullptr;
  return delta != nullptr && (nonempty_string(*delta, "reasoning") || nonempty_string(*delta, "reasoning_content"));
}

std::optional<std::string> openai_delta_content(std::string_view line) {
  const auto frame = parsed_payload(line);
  const nlohmann::json* delta = frame ? first_delta(*frame) : nullptr;
  return delta != nullptr ? nonempty_string(*delta, "content") : std::nullopt;
}

void stream_local_chat(RecallStreamJob job, const RecallChatServices& services) {
  const std::uint64_t token = job.claim.token;
  const auto finish = [&] { finish_recall_turn(services.slot, token, services.emit); };
  const auto fail = [&](std::string_view message) {
    if (!job.claim.cancel->load()) services.emit(recall_error_event, message);
    finish();
  };
  const std::string body = request_body(job).dump();
  const auto fresh = services.settings->load_strict();
  if (!fresh) {
    clear_recall_conversation(services.conversation);
    services.emit(recall_error_event,
                  "Recall context could not be reauthorized safely. The conversation was cleared; retry the question.");
    return finish();
  }
  const auto rechecked =
      job.dialect == RecallDialect::ollama
          ? recheck_recall_ollama(*fresh, job.endpoint, job.model, job.record.sources, services.resolve)
          : recheck_recall_openai_compatible(*fresh, job.endpoint, job.model, job.record.sources, services.resolve);
  if (!rechecked) {
    clear_recall_conversation(services.conversation);
    services.emit(recall_error_event,
                  "Recall context or local provider changed before use. The request was blocked locally.");
    return finish();
  }

  http::Request request(job.endpoint.url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  pin_to_checked_addresses(request, job.endpoint);
  http::Limits limits(services.local_stream_limit, std::nullopt);
  limits.redirects = {};
  StreamReader reader(job, services);
  const http::Sink sink{
      [&](std::string_view data, const http::Response& head) { return head.status < 300 && reader.feed(data); },
      job.claim.cancel.get()};
  const auto answer = http::send_to(request, limits, sink);
  if (!answer) {
    if (job.claim.cancel->load()) return finish();
    return fail("The local Recall provider could not be reached safely.");
  }
  if (answer->status >= 300) return fail(fmt::format("The local Recall provider returned HTTP {}.", answer->status));
  if (answer->body_failure)
    reader.fail_transport();
  else if (!answer->stopped)
    reader.finish_body();

  const StreamEnd end = reader.end();
  if (end == StreamEnd::cancelled) return finish();
  if (reader.exhausted())
    return fail(
        "The local model sent more than Recall will buffer, so the answer was cut off. Nothing was saved to this "
        "conversation.");
  if (end == StreamEnd::failed)
    return fail(
        "The connection to the local model failed partway through, so the answer is incomplete. Nothing was "
        "saved to this conversation.");
  if (end != StreamEnd::completed)
    return fail(
        "The local model closed the connection before finishing, so the answer is incomplete. Nothing was saved "
        "to this conversation.");
  if (reader.answer().empty()) {
    if (job.dialect == RecallDialect::openai_compatible)
      return fail(
          "The local model finished without returning any answer text. Reasoning models can spend their whole "
          "budget thinking; try a shorter question, a larger context or token limit, or a non-reasoning model.");
    return finish();
  }
  job.record.answer = reader.answer();
  commit_recall_turn(*services.settings, services.conversation, std::move(job.record));
  finish();
}

}  // namespace orvane::desktop_recall::commands
