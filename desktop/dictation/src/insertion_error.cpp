// The texts of the insertion's errors.
#include "orvane/desktop_dictation/insertion_error.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dictation/target_checks.hpp"

namespace orvane::desktop_dictation::text_insertion {

std::string InsertionError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Message>) return v.sentence;
        else if constexpr (std::is_same_v<T, AppChanged>) return std::string(app_changed_on_clipboard);
        else if constexpr (std::is_same_v<T, NoFocusedField>) return fmt::format("no focused field ({})", v.reason);
        else if constexpr (std::is_same_v<T, Native>) return v.fault.summary();
        else if constexpr (std::is_same_v<T, ValueUnreadable>)
          return fmt::format("Could not read AX attribute AXValue (AX error {}).", v.ax_error);
        else if constexpr (std::is_same_v<T, ValueNotText>) return "AX attribute AXValue is not text.";
        else if constexpr (std::is_same_v<T, SelectionUnreadable>) return "the field's selection could not be read";
        else if constexpr (std::is_same_v<T, ValueNotWritten>)
          return fmt::format("Could not write AX attribute AXValue (AX error {}).", v.ax_error);
        else if constexpr (std::is_same_v<T, Clipboard>) return v.error.text();
        else if constexpr (std::is_same_v<T, ClipboardRefused>) return v.refusal;
        else if constexpr (std::is_same_v<T, LibraryUnsearchable>) return v.error.text();
        else if constexpr (std::is_same_v<T, NoMeetings>) return "No saved meetings or memos yet.";
        else if constexpr (std::is_same_v<T, NoteUnreadable>)
          return fmt::format("Could not read latest artifact {}: {}", base::text::to_valid_utf8(v.note.string()),
                             v.error.text());
        else if constexpr (std::is_same_v<T, UnsupportedSection>)
          return fmt::format("Unsupported paste payload: {}. Use 'summary' or 'transcript'.", v.payload);
        else if constexpr (std::is_same_v<T, SectionMissing>)
          return v.capped ? fmt::format("None of your latest {} notes has a {} yet.", v.looked, v.heading)
                          : fmt::format("None of your notes has a {} yet.", v.heading);
        else if constexpr (std::is_same_v<T, NoActivation>)
          return "Could not run paste automation: windows cannot be activated in this session";
        else return fmt::format("Paste automation failed ({}). Pellum already copied the text to your clipboard.", v.reason);
      },
      value);
}

}  // namespace orvane::desktop_dictation::text_insertion
