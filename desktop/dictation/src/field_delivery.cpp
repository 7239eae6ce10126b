#include "orvane/desktop_dictation/field_delivery.hpp"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dictation/accessibility_access.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::InsertionResult;

namespace {

namespace df = dictation_field;
using dictation::dictation_experience::CorrectionCandidate;

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// A fault of the guarded call counts as a negative answer.
template <class R>
bool yes(const R& answer) {
  return answer && *answer;
}

struct DeliveredSlot {
  std::mutex mutex;
  std::optional<DeliveredField> record;
};
DeliveredSlot& delivered() {
  static DeliveredSlot slot;
  return slot;
}

void store_delivered(std::optional<DeliveredField> record) {
  const std::lock_guard lock(delivered().mutex);
  delivered().record = std::move(record);
}

struct Flags {
  bool app_changed = false;
  bool field_changed = false;
  bool target_unverified = false;
  bool secure_field = false;
};

enum class FocusAnswer : std::uint8_t { same, changed, secure };

// The focus, the field and, without a focus snapshot, the target itself.
void check_target(const DeliveryServices& services, const DeliveryContext& context, Flags& flags) {
  const df::FieldRunner& runner = services.fields;
  if (const auto& focus = context.focus_snapshot) {
    const auto checked = runner.run("focus_check", focus->pid, [&focus](const df::FieldAccess& access) {
      // A password field is never written, whatever else holds.
      if (focus->element && df::is_secure_field(*access.layer, *focus->element)) return FocusAnswer::secure;
      return df::check_focus(access, *focus) ? FocusAnswer::same : FocusAnswer::changed;
    });
    if (!checked || *checked == FocusAnswer::changed) {
      flags.field_changed = true;
      return;
    }
    if (*checked == FocusAnswer::secure) {
      flags.secure_field = true;
      return;
    }
  }
  if (const auto& capture = context.field_capture) {
    if (!capture->cursor.selected.empty()) {
      flags.field_changed = true;
    } else {
      const auto same = runner.run("field_check", capture->snapshot.pid, [&capture](const df::FieldAccess& access) {
        return df::check_field(access, capture->snapshot);
      });
      flags.field_changed = !yes(same);
    }
  }
  if (context.focus_snapshot) return;
  const auto now = commands::capture_target_focus(runner, context.captured_target);
  const auto current = target_identity(*services.restore.probe);
  const std::optional<FocusFailure> failure = now ? std::nullopt : std::optional(now.error());
  flags.target_unverified = !focus_merely_unavailable(context.start_focus_failure, failure, context.captured_target,
                                                      current, context.own_bundle_id);
}

}  // namespace

desktop_state::text_insertion::InsertionOutcome verify_and_insert(const DeliveryServices& services,
                                                                  const DeliveryContext& context, std::string& text) {
  auto& probe = *services.restore.probe;
  commands::log_dictation_focus(probe, "before_insert_restore", context.captured_target, std::nullopt, std::nullopt);
  const auto t0 = std::chrono::steady_clock::now();
  Flags flags;
  flags.app_changed = destination_changed(context.captured_target, target_identity(probe), context.own_bundle_id);
  if (!flags.app_changed) commands::restore_target_focus(services.restore, context.captured_target);
  const std::uint64_t target_check_restore_ms = ms_since(t0);

  desktop_state::text_insertion::InsertionRequest request{text, context.captured_target, true,
                                                          !context.keep_text_on_clipboard};
  const auto t1 = std::chrono::steady_clock::now();
  check_target(services, context, flags);
  const std::uint64_t field_check_ms = ms_since(t1);
  const std::uint64_t guard_ms = ms_since(t0);

  if (flags.app_changed || flags.field_changed || flags.target_unverified || flags.secure_field) {
    request.native_allowed = false;
    request.concealed = flags.secure_field;
  } else if ((context.writing_style == "casual" || context.writing_style == "natural") &&
             context.target_kind != dictation::DictationTargetKind::terminal_code && !text.empty()) {
    const bool at_end = context.focus_snapshot && commands::caret_at_field_end(services.fields, *context.focus_snapshot);
    text = dictation::dictation_experience::separate_prose_gesture(text, context.writing_style, context.target_kind,
                                                                   at_end);
    request.text = text;
  }

  desktop_state::text_insertion::InsertionOutcome outcome = services.insert_text(request);
  if (outcome.outcome == InsertionResult::copied) {
    if (flags.app_changed) outcome.message = std::string(app_changed_copied);
    else if (flags.secure_field) outcome.message = std::string(secure_field_copied);
    else if (flags.field_changed) outcome.message = std::string(field_changed_copied);
    else if (flags.target_unverified) outcome.message = std::string(unverified_copied);
  }
  if (flags.secure_field && outcome.outcome == InsertionResult::copied)
    outcome.outcome = InsertionResult::blocked;

  nlohmann::json extra = nlohmann::json::object();
  extra["target_check_restore_ms"] = target_check_restore_ms;
  extra["field_check_ms"] = field_check_ms;
  extra["app_changed"] = flags.app_changed;
  extra["field_changed"] = flags.field_changed;
  extra["target_unverified"] = flags.target_unverified;
  base::logging::log_step("dictation_delivery_guard", "dictation", guard_ms, std::move(extra));
  return outcome;
}

void remember_delivered_field(const df::FieldRunner& runner, const std::optional<df::FieldCapture>& capture,
                              std::string_view text,
                              std::optional<desktop_state::text_insertion::TargetContext> target) {
  if (!capture) return store_delivered(std::nullopt);
  const auto after = runner.run("field_delivery", capture->snapshot.pid, [&](const df::FieldAccess& access) {
    return df::expect_after_insert(access, capture->snapshot, text);
  });
  if (!after || !*after) return store_delivered(std::nullopt);
  store_delivered(DeliveredField{capture->snapshot, std::move(**after), std::string(text), std::move(target)});
}

bool replace_delivered_text(const df::FieldRunner& runner, std::string_view replacement) {
  std::optional<DeliveredField> record;
  {
    const std::lock_guard lock(delivered().mutex);
    record = std::exchange(delivered().record, std::nullopt);
  }
  if (!record) return false;
  bool replaced = false;
  const std::string_view wanted = base::text::trim_white_space(replacement);
  if (!wanted.empty() && wanted != base::text::trim_white_space(record->text)) {
    const auto after = runner.run("field_replace", record->before.pid, [&](const df::FieldAccess& access) {
      return df::replace_field_text(access, record->before, record->after, record->text, replacement);
    });
    if (after && *after) {
      record->after = std::move(**after);
      record->text = std::string(replacement);
      replaced = true;
    }
  }
  store_delivered(std::move(record));
  return replaced;
}

std::optional<DeliveredField> take_delivered_field() {
  const std::lock_guard lock(delivered().mutex);
  return std::exchange(delivered().record, std::nullopt);
}

void reset_field_memory() {
  (void)begin_correction_generation();
  store_delivered(std::nullopt);
}

bool schedule_field_reread(const df::FieldRunner& runner, std::optional<df::FocusedTarget> focus,
                           std::optional<df::FieldCapture> capture, std::string text, std::chrono::milliseconds delay) {
  if (!focus && !capture) return false;
  if (base::text::is_blank(text) || text.size() > reread_max_bytes) return false;
  const std::uint64_t generation = begin_correction_generation();
  try {
    std::thread([runner, focus = std::move(focus), capture = std::move(capture), text = std::move(text), generation,
                 delay] {
      (void)pthread_setname_np(pthread_self(), "field-reread");
      std::this_thread::sleep_for(delay);
      if (!correction_generation_is_current(generation)) return;
      const platform::accessibility::Owned element = focus ? focus->element : capture->snapshot.element;
      const std::int32_t pid = focus ? focus->pid : capture->snapshot.pid;
      const auto value = runner.run("field_correction_reread", pid, [&](const df::FieldAccess& access) {
        return df::reread_field_value(access, element, pid);
      });
      if (!value || !*value || !correction_generation_is_current(generation)) return;
      auto candidate = dictation::dictation_experience::field_correction_candidate(text, **value, true, true, false);
      if (candidate) store_correction_candidate(generation, std::move(*candidate));
    }).detach();
  } catch (const std::system_error&) {
    // A thread that cannot start leaves the correction unread, nothing more.
  }
  return true;
}

}  // namespace orvane::desktop_dictation::text_insertion
