// The checks that prove dictated text lands in the field the user was typing in when
// dictation began, or nowhere: the verified insertion (the captured window back in
// front, the same application, window, element and caret, never a password field), the
// memory of the last delivered field that lets a polished text replace the raw one in
// place, and the re-read eight seconds later that finds the user's own correction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvane/desktop_dictation/correction_slot.hpp"
#include "orvane/desktop_dictation/dictation_field.hpp"
#include "orvane/desktop_dictation/dictation_target.hpp"
#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/target_checks.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/dictation/cursor_shaping.hpp"
#include "orvane/dictation/target_kind.hpp"

namespace orvane::desktop_dictation::text_insertion {

// What one delivery knows of its target.
struct DeliveryContext {
  std::optional<desktop_state::text_insertion::TargetContext> captured_target;
  std::optional<dictation_field::FocusedTarget> focus_snapshot;
  std::optional<dictation_field::FieldCapture> field_capture;
  std::optional<FocusFailure> start_focus_failure;  // the capture at dictation start
  std::string writing_style = "natural";
  dictation::DictationTargetKind target_kind = dictation::DictationTargetKind::unknown;
  bool keep_text_on_clipboard = false;
  std::string own_bundle_id;
};

struct DeliveryServices {
  dictation_field::FieldRunner fields;
  commands::RestoreServices restore;
  // The insertion itself: native write, paste or copy.
  std::function<desktop_state::text_insertion::InsertionOutcome(const desktop_state::text_insertion::InsertionRequest&)>
      insert_text;
};

inline constexpr std::string_view app_changed_copied =
    "The active app changed. Your dictation is copied; choose where to paste it.";
inline constexpr std::string_view field_changed_copied =
    "The text field or cursor changed. Your dictation is copied; choose where to paste it.";
inline constexpr std::string_view unverified_copied =
    "Could not verify the destination field. Your dictation is copied; choose where to paste it.";
inline constexpr std::string_view secure_field_copied =
    "Dictation never types into a password field. Your dictation is copied; choose where to paste it.";

// Brings the captured window back, checks application, window, element and caret, and
// inserts; any failed check turns the insertion into a copy with its sentence. `text`
// may gain one separating space.
desktop_state::text_insertion::InsertionOutcome verify_and_insert(const DeliveryServices& services,
                                                                  const DeliveryContext& context, std::string& text);

// ---- The last delivered field ----------------------------------------------------------

struct DeliveredField {
  dictation_field::FieldSnapshot before;
  dictation_field::FieldSnapshot after;
  std::string text;
  // The window the text went into, brought back to the front by an undo.
  std::optional<desktop_state::text_insertion::TargetContext> target;
};

// After a typed or pasted delivery: the field's proven state, or an empty memory.
void remember_delivered_field(const dictation_field::FieldRunner& runner,
                              const std::optional<dictation_field::FieldCapture>& capture, std::string_view text,
                              std::optional<desktop_state::text_insertion::TargetContext> target = std::nullopt);
// Puts `replacement` in place of the delivered text; true when the field holds it now.
bool replace_delivered_text(const dictation_field::FieldRunner& runner, std::string_view replacement);
// Takes the record out (the undo of the last dictation consumes it).
std::optional<DeliveredField> take_delivered_field();

// The correction candidates are kept in `correction_slot.hpp`.

// The first step of every dictation start: re-reads of the previous dictation can no
// longer store, and the last delivered field is forgotten.
void reset_field_memory();

inline constexpr std::chrono::seconds reread_delay{8};
inline constexpr std::size_t reread_max_bytes = 8192;

// Re-reads the field `delay` after the insertion on a detached "dictation-field-reread"
// thread, and keeps the user's correction as a candidate. False when nothing was scheduled.
bool schedule_field_reread(const dictation_field::FieldRunner& runner,
                           std::optional<dictation_field::FocusedTarget> focus,
                           std::optional<dictation_field::FieldCapture> capture, std::string text,
                           std::chrono::milliseconds delay = reread_delay);

}  // namespace orvane::desktop_dictation::text_insertion
