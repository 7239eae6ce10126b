// What dictation makes of its target: the kind of field (from the application, and the
// page in a browser), whether the field may be read, the text around the caret, and a
// person-like name from the window title. On Linux the application name is the window's
// `WM_CLASS` class (or the process name) and the "bundle identifier" its
// `_GTK_APPLICATION_ID` (else the class). Pure: the caller reads the platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/dictation/target_kind.hpp"

namespace orvane::dictation::dictation_context {

// What the desktop reports of the focused field; an absent attribute is empty.
struct ContextFieldMetadata {
  std::string_view role;         // "AXTextArea", "AXTextField", ...
  std::string_view subrole;
  std::string_view description;  // the description and the role description, one space between
  std::string_view input_type;   // a web page's declared input type
  bool is_protected = false;     // secure text entry
  bool in_browser = false;

  // Whether dictation may read the field's text: never a protected, secret-looking or
  // numeric field, nor a browser's single-line field.
  bool permits_context() const;
};

// The text around the caret, each part at most 200 characters.
struct CursorContext {
  std::string before;
  std::string selected;
  std::string after;

  bool operator==(const CursorContext&) const = default;
};

inline constexpr std::size_t cursor_context_chars = 200;

// The context of a field holding `text` with the selection at `location`, `length`
// (UTF-16 code units, as the accessibility range counts them). Nothing for a text over
// 16,384 bytes, a selection over 400 units or 200 characters, a range past the end or a
// boundary inside a surrogate pair.
std::optional<CursorContext> cursor_context_utf16(std::string_view text, std::size_t location, std::size_t length);

// The kind judged from the application alone; `own_bundle_id` is Pellum's own.
DictationTargetKind infer_target_text_mode(std::optional<std::string_view> app_name,
                                           std::optional<std::string_view> bundle_id,
                                           std::optional<std::string_view> own_bundle_id);

// As `infer_target_text_mode`, refined by the page's host when the application is a
// browser and the host is one of the known web apps (matched exactly).
DictationTargetKind infer_surface_text_mode(std::optional<std::string_view> app_name,
                                            std::optional<std::string_view> bundle_id,
                                            std::optional<std::string_view> own_bundle_id,
                                            std::optional<std::string_view> host);

// At most one person-like name ("Design Review" of "Design Review – Messages"), for chat
// and e-mail targets only.
std::vector<std::string> visible_title_names(std::string_view title, DictationTargetKind kind);

}  // namespace orvane::dictation::dictation_context
