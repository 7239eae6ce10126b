// Why dictated text, a history entry or a meeting's section did not reach the window the
// user was in: each text is the sentence the overlay, the page or the tray shows, or the
// detail a diagnostic records. The text stays on the clipboard wherever it says so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/platform/errors.hpp"
#include "orvane/storage/native_guard.hpp"

namespace orvane::desktop_dictation::text_insertion {

struct InsertionError {
  // A finished sentence with nothing of the target in it.
  struct Message { std::string sentence; };
  // The front is no longer the captured application or window.
  struct AppChanged {};
  // The focused field: none ("own window", or the focus read's reason), the native call
  // that faulted, or the accessibility error of reading or writing its value.
  struct NoFocusedField { std::string reason; };
  struct Native { storage::native_guard::NativeFault fault; };
  struct ValueUnreadable { std::int32_t ax_error = 0; };
  struct ValueNotText {};
  struct SelectionUnreadable {};
  struct ValueNotWritten { std::int32_t ax_error = 0; };
  // The clipboard could not be reached, or refused the text (its own sentence).
  struct Clipboard { platform::PlatformError error; };
  struct ClipboardRefused { std::string refusal; };
  // The latest meeting's section: the library could not be searched, it holds nothing,
  // the note does not read, the page asked for another section, or no note of those
  // looked at (`looked` of them, the cap when reached) has that section with text.
  struct LibraryUnsearchable { SearchError error; };
  struct NoMeetings {};
  struct NoteUnreadable { std::filesystem::path note; IoError error; };
  struct UnsupportedSection { std::string payload; };
  struct SectionMissing { std::string heading; std::size_t looked = 0; bool capped = false; };
  // The paste keystroke into the window in front: it cannot be activated here, or the
  // keystroke failed (why, in words).
  struct NoActivation {};
  struct PasteFailed { std::string reason; };
  using Variant = std::variant<Message, AppChanged, NoFocusedField, Native, ValueUnreadable,
                               ValueNotText, SelectionUnreadable, ValueNotWritten, Clipboard, ClipboardRefused,
                               LibraryUnsearchable, NoMeetings, NoteUnreadable, UnsupportedSection, SectionMissing,
                               NoActivation, PasteFailed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  InsertionError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_dictation::text_insertion
