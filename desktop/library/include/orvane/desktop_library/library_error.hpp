// Why a command of the meeting library failed: its listing and search, a meeting's
// detail, edits and discard, the digests, the export chooser, the assistant's debrief
// and the mail draft. Each text is the sentence the page or the log shows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/desktop_state/desktop_error.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/jobs/notes_error.hpp"
#include "orvane/note/section_edit.hpp"
#include "orvane/platform/errors.hpp"

namespace orvane::desktop_library::commands {

struct LibraryError {
  // The search's own failure, as it says it.
  struct Search { SearchError error; };
  // The listing's search: "Meeting inventory failed: {}".
  struct InventoryFailed { SearchError error; };
  // A hit the search records could not write; the records' sentence.
  struct HitsNotWritten { std::string message; };
  // One meeting of the listing: "Meeting inventory could not be encoded: {}".
  struct ItemNotWritten { std::string message; };
  // The one listing at a time refused this one, or it threw; the inventory's sentence.
  struct InventoryRefused { std::string message; };
  // The pool could not run the listing: "{label} stopped unexpectedly: {reason}".
  struct InventoryStopped { std::string label; std::string reason; };
  // A command's work threw on the pool: "{command} worker failed: {reason}".
  struct WorkerFailed { std::string command; std::string reason; };
  // The note is no meeting of the library, or is not there any more.
  struct MeetingPath { jobs::new_note::NoteError error; };
  struct Io { IoError error; };
  struct Frontmatter { json::ReadError error; };
  // The library's note resolution, the regeneration slot or the recording's stop
  // refused; their own sentences.
  struct NoteNotResolved { std::string message; };
  struct SlotBusy { std::string message; };
  struct RecordingNotStopped { std::string message; };
  // The recording of the note did not end in time.
  struct StillRecording {};
  struct NotDiscarded { jobs::new_note::NoteError error; };
  struct SectionNotEdited { note::section_edit::SectionEditError error; };
  struct NotAnnotated { jobs::NotesError error; };
  struct BlankAnnotation {};
  // An edit's work could not be joined: "{task} task failed: {reason}".
  struct TaskFailed { std::string task; std::string reason; };
  struct UnknownTemplateChoice {};
  // The shell has no window to show a chooser over, or refused to.
  struct NoWindow {};
  struct Shell {
    desktop_state::DesktopError error;
  };
  // The assistant terminal did not open on a sensitive meeting's note, or did not take
  // the debrief request; the terminal's sentences.
  struct AssistantNotOpened { std::string message; };
  struct NoAssistant {};
  struct RequestNotWritten { std::string message; };
  struct NotMailto {};
  struct NoMailOpener {};
  struct MailNotOpened { platform::PlatformError error; };
  using Variant = std::variant<Search, InventoryFailed, HitsNotWritten, ItemNotWritten, InventoryRefused,
                               InventoryStopped, WorkerFailed, MeetingPath, Io, Frontmatter, NoteNotResolved,
                               SlotBusy, RecordingNotStopped, StillRecording, NotDiscarded, SectionNotEdited,
                               NotAnnotated, BlankAnnotation, TaskFailed, UnknownTemplateChoice, NoWindow, Shell,
                               AssistantNotOpened, NoAssistant, RequestNotWritten, NotMailto, NoMailOpener,
                               MailNotOpened>;

  template <orvane::detail::AlternativeOf<Variant> A>
  LibraryError(A alt) : value(std::move(alt)) {}
  LibraryError(SearchError error) : value(Search{std::move(error)}) {}
  LibraryError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_library::commands
