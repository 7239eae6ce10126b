// The texts of the Recall chat's errors.
#include "orvane/desktop_recall/recall_error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <type_traits>

namespace orvane::desktop_recall::commands {

namespace {

std::string sources_text(const RecallError::SourcesRefused& e) {
  std::string text;
  switch (e.sources) {
    case RecallError::Sources::FocusedRefused:
      text = "The selected meeting is restricted or could not be verified safely. Recall was blocked locally.";
      break;
    case RecallError::Sources::ContextOverBudget:
      text = "Recall context exceeded its private authorization budget.";
      break;
    case RecallError::Sources::HistoryOverBudget:
      text = "Recall history exceeded its private authorization budget.";
      break;
    case RecallError::Sources::NoLongerAvailable: text = "Recall context is no longer available to agents."; break;
  }
  if (e.history_cleared) text += " Recall history was cleared; retry the question.";
  return text;
}

std::string url_text(const RecallError::UrlRefused& e) {
  const bool ollama = e.server == RecallError::Server::Ollama;
  switch (e.fault) {
    case RecallError::UrlFault::Invalid:
      return ollama ? "Recall Ollama URL must be a valid loopback HTTP URL."
                    : "Recall OpenAI-compatible URL must be a valid loopback HTTP URL.";
    case RecallError::UrlFault::NotPlain:
      return ollama ? "Recall Ollama URL must be a plain loopback HTTP origin with no path or credentials."
                    : "Recall OpenAI-compatible URL must be a plain loopback HTTP origin with no credentials.";
    case RecallError::UrlFault::NoHost:
      return ollama ? "Recall Ollama URL is missing a loopback host."
                    : "Recall OpenAI-compatible URL is missing a loopback host.";
    case RecallError::UrlFault::Remote: break;
  }
  return ollama ? "Recall Ollama is local-only; remote destinations are refused."
                : "Recall OpenAI-compatible chat is local-only; remote destinations are refused.";
}

std::string stream_text(const RecallError::StreamFailed& e) {
  switch (e.stream) {
    case RecallError::Stream::Ollama: return fmt::format("Recall chat Ollama task failed: {}", e.what);
    case RecallError::Stream::OpenAiCompatible: return fmt::format("Recall chat OpenAI-compatible task failed: {}", e.what);
    case RecallError::Stream::Agent: break;
  }
  return fmt::format("Recall chat streaming task failed: {}", e.what);
}

}  // namespace

std::string RecallError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SourcesRefused>) return sources_text(v);
        else if constexpr (std::is_same_v<T, UrlRefused>) return url_text(v);
        else if constexpr (std::is_same_v<T, ProviderChanged>)
          return v.local ? "Recall context or local provider changed before use." : "Recall provider changed before use.";
        else if constexpr (std::is_same_v<T, NotReauthorized>)
          return "Recall context could not be reauthorized safely. The conversation was cleared; retry the question.";
        else if constexpr (std::is_same_v<T, ChangedBeforeUse>)
          return "Recall context or provider changed before use. The conversation was cleared and the request was "
                 "blocked locally.";
        else if constexpr (std::is_same_v<T, TurnInProgress>) return "A Recall chat turn is already in progress.";
        else if constexpr (std::is_same_v<T, TurnCancelled>) return "Recall chat turn was cancelled before the agent started.";
        else if constexpr (std::is_same_v<T, SlashCommand>)
          return "Slash commands are interactive agent commands and do not run in native chat. Switch to Terminal mode "
                 "with the keyboard button, then run the command there.";
        else if constexpr (std::is_same_v<T, PrivateChatNotReady>)
          return "Private Chat is not ready for the configured assistant. Continue in Terminal; no meeting context was "
                 "read.";
        else if constexpr (std::is_same_v<T, WorkspaceNotCreated>)
          return fmt::format("Cannot create workspace dir: {}", v.error.message());
        else if constexpr (std::is_same_v<T, ChatNotPrepared>)
          return (v.clearing ? "Pellum could not clear private Chat instructions: "
                             : "Pellum could not prepare private Chat: ") +
                 v.error.message();
        else if constexpr (std::is_same_v<T, SettingsUnreadable>) return v.error.message();
        else if constexpr (std::is_same_v<T, InvocationNotBuilt>)
          return fmt::format("Failed to prepare private chat invocation: {}", v.reason);
        else if constexpr (std::is_same_v<T, AgentNotStarted>)
          return fmt::format("Failed to spawn Recall chat agent: {}", v.error.text());
        else if constexpr (std::is_same_v<T, AgentStdinUnavailable>) return "Recall chat agent stdin was unavailable.";
        else if constexpr (std::is_same_v<T, PromptNotDelivered>) return "Recall chat prompt could not be delivered safely.";
        else if constexpr (std::is_same_v<T, ProcessNotEnded>) return std::strerror(v.error);
        else if constexpr (std::is_same_v<T, StreamFailed>) return stream_text(v);
        else if constexpr (std::is_same_v<T, NoAssistant>)
          return "Recall has not started an assistant yet. No meeting context was read.";
        else if constexpr (std::is_same_v<T, SignInNeeded>)
          return "Sign in with /login in Terminal chat, then submit your question again. Pellum has not read or shared "
                 "the selected meeting.";
        else if constexpr (std::is_same_v<T, MeetingRefused>) return v.error.text();
        else if constexpr (std::is_same_v<T, Workspace>) return v.reason;
        else return "Recall provider verification stopped unexpectedly.";
      },
      value);
}

}  // namespace orvane::desktop_recall::commands
