// The agent's answer to a Recall turn: claude's stream-json frames relayed one by one,
// codex's exec events read to their final message, the error output watched on a thread
// of its own, and the child reaped, or ended whole when it must not be waited for.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_recall/recall_turn.hpp"

namespace orvane::desktop_recall::commands {

using base::util::UniqueFd;

namespace {

constexpr std::uint64_t output_budget = 8'388'609;  // 8 MiB and one byte
constexpr std::size_t read_buffer = 8'192;

// Lines of a pipe within a byte budget; past it, the end of data.
class PipeLines {
 public:
  PipeLines(int fd, std::uint64_t budget) : fd_(fd), budget_(budget) {}

  enum class Got { line, end, error };
  Got next(std::string& line) {
    while (true) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        line.assign(pending_, 0, nl);
        pending_.erase(0, nl + 1);
        if (line.ends_with('\r')) line.pop_back();
        return base::text::valid_utf8(line) ? Got::line : Got::error;
      }
      if (ended_) {
        if (pending_.empty()) return Got::end;
        line = std::exchange(pending_, {});
        if (line.ends_with('\r')) line.pop_back();
        return base::text::valid_utf8(line) ? Got::line : Got::error;
      }
      char buffer[read_buffer];
      const std::uint64_t room = budget_ - read_;
      const ssize_t n = ::read(fd_, buffer, std::min<std::uint64_t>(sizeof buffer, room));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = std::strerror(errno);
        return Got::error;
      }
      read_ += static_cast<std::uint64_t>(n);
      pending_.append(buffer, static_cast<std::size_t>(n));
      if (n == 0 || read_ >= budget_) ended_ = true;
    }
  }
  bool exhausted() const { return read_ >= budget_; }
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::uint64_t budget_;
  std::uint64_t read_ = 0;
  bool ended_ = false;
  std::string pending_;
  std::string error_ = "stream did not contain valid UTF-8";
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_string(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::string assistant_text(const nlohmann::json& frame) {
  std::string text;
  const nlohmann::json* message = member(frame, "message");
  const nlohmann::json* content = message != nullptr ? member(*message, "content") : nullptr;
  if (content == nullptr || !content->is_array()) return text;
  for (const nlohmann::json& part : *content)
    if (const nlohmann::json* piece = member(part, "text"); piece != nullptr && piece->is_string())
      text += piece->get_ref<const std::string&>();
  return text;
}

void watch_stderr(UniqueFd pipe, bool codex, std::shared_ptr<std::atomic<bool>> cancel, RecallEmit emit) {
  PipeLines lines(pipe.get(), UINT64_MAX);
  bool seen = false;
  std::string line;
  while (lines.next(line) == PipeLines::Got::line) {
    seen = seen || !base::text::is_blank(line);
    if (cancel->load()) break;
  }
  pipe = UniqueFd();
  if (!codex && !cancel->load() && seen)
    emit(recall_error_event, "The Recall provider reported an error while answering.");
}

}  // namespace

CodexEvent codex_event_kind(const nlohmann::json& event) {
  const nlohmann::json* type = member(event, "type");
  if (type == nullptr || !type->is_string()) return {};
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "error" || kind == "turn.failed") return {CodexEventKind::failure, {}};
  if (kind == "turn.completed") return {CodexEventKind::completed, {}};
  if (kind != "item.completed") return {};
  const nlohmann::json* item = member(event, "item");
  if (item == nullptr) return {};
  const nlohmann::json* item_type = member(*item, "type");
  if (is_string(item_type, "error")) return {CodexEventKind::failure, {}};
  if (!is_string(item_type, "agent_message")) return {};
  const nlohmann::json* text = member(*item, "text");
  if (text == nullptr || !text->is_string()) return {CodexEventKind::failure, {}};
  return {CodexEventKind::agent_message, text->get<std::string>()};
}

bool is_agent_auth_failure(const nlohmann::json& frame) {
  if (!frame.is_object()) return false;
  if (is_string(member(frame, "error"), "authentication_failed")) return true;
  const nlohmann::json* is_error = member(frame, "is_error");
  const nlohmann::json* result = member(frame, "result");
  if (is_error == nullptr || !is_error->is_boolean() || !is_error->get<bool>() || result == nullptr ||
      !result->is_string())
    return false;
  const std::string text = base::text::ascii_lower(result->get_ref<const std::string&>());
  if (contains(text, "not logged in") && contains(text, "/login")) return true;
  for (std::string_view words :
       {"invalid api key", "invalid x-api-key", "authentication failed", "authentication error", "unauthorized"})
    if (contains(text, words)) return true;
  return false;
}

void stream_agent_chat(RecallAgentJob job, const RecallChatServices& services) {
  const auto& cancel = *job.claim.cancel;
  std::thread watcher(watch_stderr, std::move(job.stderr_pipe), job.codex, job.claim.cancel, services.emit);
  bool abnormal = false;
  bool completed = false;
  bool auth_failure = false;
  std::string answer;
  std::string final_message;
  PipeLines lines(job.stdout_pipe.get(), output_budget);
  std::string line;
  while (true) {
    const auto got = lines.next(line);
    if (got == PipeLines::Got::end) break;
    if (cancel.load()) break;
    if (got == PipeLines::Got::error) {
      std::fputs(fmt::format("[recall-chat] stdout read error: {}\n", lines.error()).c_str(), stderr);
      abnormal = true;
      break;
    }
    if (base::text::is_blank(line)) continue;
    const auto frame = nlohmann::json::parse(line, nullptr, false);
    if (frame.is_discarded()) {
      std::fputs("[recall-chat] malformed stream-json frame\n", stderr);
      abnormal = true;
      break;
    }
    if (job.codex) {
      const CodexEvent event = codex_event_kind(frame);
      if (event.kind == CodexEventKind::agent_message) final_message = event.text;
      if (event.kind == CodexEventKind::completed) completed = true;
      if (event.kind == CodexEventKind::failure) {
        abnormal = true;
        break;
      }
      continue;
    }
    if (is_agent_auth_failure(frame)) {
      auth_failure = true;
      continue;
    }
    if (is_string(member(frame, "type"), "assistant")) answer += assistant_text(frame);
    if (!cancel.load()) services.emit(recall_chunk_event, frame);
  }
  if (job.codex && !abnormal && !cancel.load()) {
    if (!lines.exhausted() && completed && !base::text::is_blank(final_message)) {
      answer = final_message;
      services.emit(recall_chunk_event, nlohmann::json{{"type", "text"}, {"text", answer}});
    } else {
      abnormal = true;
    }
  }
  job.stdout_pipe = UniqueFd();
  const bool abandon = lines.exhausted() || abnormal;
  if (abandon) {
    abandon_stalled_provider(services.slot, job.claim.token);
    watcher.detach();
  } else {
    watcher.join();
  }
  const RecallReap reap = reap_recall_child(services.slot, job.claim.token);
  std::optional<std::string> error;
  if (auth_failure)
    error =
        "Claude rejected Native chat API-key authentication. Check or remove ANTHROPIC_API_KEY. After removing it, a "
        "signed-in Claude subscription can use private Chat. No answer was saved.";
  else if (!reap.reaped || abandon || reap.status != 0)
    error = lines.exhausted()
                ? "The provider sent more than Recall will buffer, so the answer was cut off. Nothing was "
                  "saved to this conversation."
            : abnormal ? "The provider's output ended unexpectedly, so the answer is incomplete. Nothing was saved "
                         "to this conversation."
                       : "The provider exited before finishing, so the answer is incomplete. Nothing was saved to "
                         "this conversation.";
  if (cancel.load()) error.reset();
  if (error) services.emit(recall_error_event, *error);
  if (!error && !cancel.load() && !answer.empty()) {
    job.record.answer = std::move(answer);
    commit_recall_turn(*services.settings, services.conversation, std::move(job.record));
  }
  finish_recall_turn(services.slot, job.claim.token, services.emit);
}

}  // namespace orvane::desktop_recall::commands
