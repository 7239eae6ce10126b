// Why a command of the dictation history (copy, delete, paste again, undo, reprocess,
// recovery) did nothing: each text is the sentence Recent Dictations, the tray or the
// shortcut's notice shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/desktop_dictation/insertion_error.hpp"

namespace orvane::desktop_dictation::commands {

struct HistoryError {
  // A finished sentence with nothing of the record in it.
  struct Message { std::string sentence; };
  // The history's file or a record's recording: which step failed, and its I/O error.
  enum class Step { Load, Delete, Update, SaveRecovered, LoadForAudio, PlayAudio };
  struct Io { Step step = Step::Load; IoError error; };
  // The saved recording could not be transcribed again.
  struct NotReprocessed { OrvaneError error; };
  // The window the history was opened from could not be brought back.
  struct Insertion { text_insertion::InsertionError error; };
  using Variant = std::variant<Message, Io, NotReprocessed, Insertion>;

  template <orvane::detail::AlternativeOf<Variant> A>
  HistoryError(A alt) : value(std::move(alt)) {}
  HistoryError(text_insertion::InsertionError error) : value(Insertion{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_dictation::commands
