// The texts of the meeting library's errors.
#include "orvane/desktop_library/library_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_recording/recording_blocker.hpp"

namespace orvane::desktop_library::commands {

std::string LibraryError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Search>) return v.error.text();
        else if constexpr (std::is_same_v<T, InventoryFailed>) return "Meeting inventory failed: " + v.error.text();
        else if constexpr (std::is_same_v<T, HitsNotWritten>) return v.message;
        else if constexpr (std::is_same_v<T, ItemNotWritten>) return "Meeting inventory could not be encoded: " + v.message;
        else if constexpr (std::is_same_v<T, InventoryRefused>) return v.message;
        else if constexpr (std::is_same_v<T, InventoryStopped>) return fmt::format("{} stopped unexpectedly: {}", v.label, v.reason);
        else if constexpr (std::is_same_v<T, WorkerFailed>) return fmt::format("{} worker failed: {}", v.command, v.reason);
        else if constexpr (std::is_same_v<T, MeetingPath> || std::is_same_v<T, Io> || std::is_same_v<T, Frontmatter> ||
                           std::is_same_v<T, NotDiscarded> || std::is_same_v<T, SectionNotEdited> ||
                           std::is_same_v<T, NotAnnotated> || std::is_same_v<T, Shell> || std::is_same_v<T, MailNotOpened>)
          return v.error.text();
        else if constexpr (std::is_same_v<T, NoteNotResolved> || std::is_same_v<T, SlotBusy> ||
                           std::is_same_v<T, RecordingNotStopped> || std::is_same_v<T, AssistantNotOpened> ||
                           std::is_same_v<T, RequestNotWritten>)
          return v.message;
        else if constexpr (std::is_same_v<T, StillRecording>)
          return std::string(desktop_recording::commands::meeting_delete_refusal);
        else if constexpr (std::is_same_v<T, BlankAnnotation>) return "Write something to add.";
        else if constexpr (std::is_same_v<T, TaskFailed>) return fmt::format("{} task failed: {}", v.task, v.reason);
        else if constexpr (std::is_same_v<T, UnknownTemplateChoice>) return "Choose General, 1:1, Customer call or Interview.";
        else if constexpr (std::is_same_v<T, NoAssistant>) return "The assistant terminal service is not set.";
        else if constexpr (std::is_same_v<T, NoWindow>) return "no window is open";
        else if constexpr (std::is_same_v<T, NotMailto>) return "not a mailto link";
        else return "Pellum has no program to open mail drafts with.";
      },
      value);
}

}  // namespace orvane::desktop_library::commands
