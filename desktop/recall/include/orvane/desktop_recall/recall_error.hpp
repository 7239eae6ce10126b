// Why a Recall chat question was not asked, or a Terminal-chat question's meeting was not
// prepared: each text is the sentence the Recall panel shows. Meeting text never leaves
// this computer on any of these paths.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::desktop_recall::commands {

struct RecallError {
  // The meetings a question carries: the focused one is restricted or unverifiable, the
  // sources went past their budget, or they are no longer what was read. After a
  // history's failure the conversation was emptied, and the sentence says so.
  enum class Sources { FocusedRefused, ContextOverBudget, HistoryOverBudget, NoLongerAvailable };
  struct SourcesRefused { Sources sources = Sources::NoLongerAvailable; bool history_cleared = false; };
  // A local server's URL the loopback check does not take.
  enum class Server { Ollama, OpenAiCompatible };
  enum class UrlFault { Invalid, NotPlain, NoHost, Remote };
  struct UrlRefused { Server server = Server::Ollama; UrlFault fault = UrlFault::Invalid; };
  // The fresh configuration no longer matches what was checked: the local server's
  // (`local`) or the agent's.
  struct ProviderChanged { bool local = true; };
  // The agent's path: the configuration could not be loaded again, or the provider or
  // the sources changed; both empty the conversation.
  struct NotReauthorized {};
  struct ChangedBeforeUse {};
  struct TurnInProgress {};
  struct TurnCancelled {};
  struct SlashCommand {};
  struct PrivateChatNotReady {};
  // The assistant's workspace folder or the private chat folder (`clearing`: its
  // instruction files) could not be made ready.
  struct WorkspaceNotCreated { std::error_code error; };
  struct ChatNotPrepared { bool clearing = false; std::error_code error; };
  struct SettingsUnreadable { config::ConfigLoadError error; };
  // The private chat's command line could not be built; the summarizer's reason.
  struct InvocationNotBuilt { std::string reason; };
  struct AgentNotStarted { IoError error; };
  struct AgentStdinUnavailable {};
  struct PromptNotDelivered {};
  // The agent's process group did not end; the system's error number.
  struct ProcessNotEnded { int error = 0; };
  // A streaming task threw: the agent's, Ollama's or the OpenAI-compatible server's.
  enum class Stream { Agent, Ollama, OpenAiCompatible };
  struct StreamFailed { Stream stream = Stream::Agent; std::string what; };
  // Terminal chat: no assistant runs, Claude is signed out, the meeting is not one of
  // the library's, or the assistant workspace refused (its sentence).
  struct NoAssistant {};
  struct SignInNeeded {};
  struct MeetingRefused { jobs::new_note::NoteError error; };
  struct Workspace { std::string reason; };
  struct VerificationStopped {};
  using Variant = std::variant<SourcesRefused, UrlRefused, ProviderChanged, NotReauthorized, ChangedBeforeUse,
                               TurnInProgress, TurnCancelled, SlashCommand, PrivateChatNotReady, WorkspaceNotCreated,
                               ChatNotPrepared, SettingsUnreadable, InvocationNotBuilt, AgentNotStarted,
                               AgentStdinUnavailable, PromptNotDelivered, ProcessNotEnded, StreamFailed, NoAssistant,
                               SignInNeeded, MeetingRefused, Workspace, VerificationStopped>;

  template <orvane::detail::AlternativeOf<Variant> A>
  RecallError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_recall::commands
