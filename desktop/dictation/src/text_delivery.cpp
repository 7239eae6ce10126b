#include "orvane/desktop_dictation/text_delivery.hpp"

#include <fmt/core.h>

#include <chrono>
#include <thread>
#include <utility>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/dictation_latency.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_dictation/timed_lease.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"
#include "orvane/desktop_main/desktop_helpers.hpp"
#include "orvane/dictation/cursor_shaping.hpp"
#include "orvane/dictation_polish/polish.hpp"

namespace orvane::desktop_dictation::text_insertion {

namespace guard = storage::native_guard;

SystemInsertion system_insertion(const dictation_field::FieldRunner& runner,
                                 platform::desktop_context::WindowProbe& probe,
                                 std::chrono::milliseconds restore_delay) {
  SystemInsertion s;
  s.frontmost = [&probe] { return target_identity(probe); };
  s.services_for = [&runner, &probe,
                    restore_delay](const std::optional<desktop_state::text_insertion::TargetContext>& target) {
    return system_insertion_services(runner, probe, target, restore_delay);
  };
  s.board = desktop_main::text_insertion::insertion_board();
  return s;
}

desktop_state::text_insertion::InsertionOutcome perform_insertion(
    const SystemInsertion& system, const desktop_state::text_insertion::InsertionRequest& request) {
  auto current = system.frontmost ? system.frontmost() : std::nullopt;
  if (base::text::trim_white_space(request.text).empty()) return nothing_to_insert(std::move(current));
  if (!request.native_allowed) return copy_only(system.board, request.text, request.captured_target, request.concealed);
  // The services aim the leases' front check and keystroke at the captured window.
  const auto services = system.services_for(request.captured_target ? request.captured_target : current);
  return insert_native_or_paste(services, request, std::move(current));
}

desktop_state::text_insertion::InsertionOutcome insert_text(
    const SystemInsertion& system, const desktop_state::text_insertion::InsertionRequest& request) {
  auto done = guard::call_guarded("dictation_delivery", "insert_text",
                                  [&] { return perform_insertion(system, request); });
  if (!done) return copy_after_native_fault(system.board, request.text, request.captured_target, done.error());
  if (done->outcome == desktop_state::text_insertion::InsertionResult::typed ||
      done->outcome == desktop_state::text_insertion::InsertionResult::pasted)
    desktop_main::text_insertion::forget_remote_copy();
  return std::move(*done);
}

desktop_state::text_insertion::InsertionOutcome copy_after_native_fault(
    platform::clipboard::Board* board, std::string_view text,
    std::optional<desktop_state::text_insertion::TargetContext> target, const guard::NativeFault& fault) {
  const auto copied = desktop_main::text_insertion::copy_to_board(board, text);
  if (!copied) {
    return desktop_state::text_insertion::insertion_failed_message(
        std::move(target), fmt::format("{}; clipboard_copy: {}", fault.summary(), copied.error().text()));
  }
  auto out = desktop_state::text_insertion::copied_outcome(std::move(target), fault_copied);
  out.diagnostic = fault.summary();
  return out;
}

std::optional<std::string_view> blocked_reason(const desktop_state::text_insertion::InsertionOutcome& outcome) {
  if (outcome.outcome != desktop_state::text_insertion::InsertionResult::blocked) return std::nullopt;
  const std::string_view message = outcome.message;
  if (message == "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V.")
    return "no_text_field";
  if (message.starts_with("app changed") || message.starts_with("Could not verify the target app"))
    return "target_changed";
  return std::nullopt;
}

json::Json insertion_payload(const desktop_state::text_insertion::InsertionOutcome& outcome) {
  const auto figures = commands::insertion_figures(outcome);
  json::Json out = json::Json::object();
  out["outcome"] = figures.outcome;
  out["method"] = figures.method;
  out["verified"] = commands::reported_verified(figures);
  out["delivery"] = std::string(commands::reported_delivery(figures));
  if (const auto reason = blocked_reason(outcome)) out["blockedReason"] = std::string(*reason);
  out["clipboardRestored"] = outcome.clipboard_restored;
  out["targetContext"] = outcome.target ? json::write_record(*outcome.target) : json::Json(nullptr);
  out["message"] = outcome.message;
  // A terminal pastes with Ctrl+Shift+V (Ctrl+V is a control character there): the
  // overlay's hint names the keys that work in the app the text is waiting for.
  if (paste_keys_for(outcome.target) == platform::accessibility::PasteKeys::control_shift_v)
    out["pasteKey"] = "Ctrl+Shift+V";
  return out;
}

std::string_view phase_after(desktop_state::text_insertion::InsertionResult result) {
  switch (result) {
    case desktop_state::text_insertion::InsertionResult::typed:
      return "typed";
    case desktop_state::text_insertion::InsertionResult::pasted:
      return "pasted";
    case desktop_state::text_insertion::InsertionResult::copied:
      return "copied";
    case desktop_state::text_insertion::InsertionResult::blocked:
      return "blocked";
    case desktop_state::text_insertion::InsertionResult::failed:
      break;
  }
  return "error";
}

}  // namespace orvane::desktop_dictation::text_insertion

namespace orvane::desktop_dictation::commands {

namespace {

namespace ti = text_insertion;
namespace df = dictation_field;
namespace dx = dictation::dictation_experience;
using desktop_state::text_insertion::InsertionResult;

auto delivery_log() { return base::diag::logger("orvane_desktop::dictation"); }

void delivery_emit(desktop_state::Shell* shell, std::string_view event, const json::Json& payload) {
  if (shell == nullptr) return;
  if (auto sent = shell->emit(event, json::dump(payload)); !sent)
    delivery_log()->warn("could not send {}: {}", event, sent.error().text());
}

void log_focus(const DictationServices& services, std::string_view step,
               const std::optional<desktop_state::text_insertion::TargetContext>& target,
               std::optional<std::string> note = std::nullopt) {
  if (services.log_focus) services.log_focus(step, target, std::nullopt, std::move(note));
}

// The overlay and the pages show the text as it stands now.
void preview(desktop_state::Shell* shell, desktop_state::AppState& state, const std::string& text) {
  state.dictation_overlay_state->with([&](desktop_state::DictationOverlayState& overlay) { overlay.partial = text; });
  delivery_emit(shell, "dictation:preview", json::Json(text));
}

std::optional<std::string> polished(const DictationServices& services, const DictationDelivery& d) {
  if (d.cancel && d.cancel->load()) return std::nullopt;
  if (services.polish) return services.polish(d.result.text, d);
  return dictation_polish::polish_dictation_text(d.result.text, d.target_kind, *d.settings, d.polish_destination);
}

std::expected<void, ti::InsertionError> copy(const DictationServices& services, std::string_view text) {
  if (services.copy_text) return services.copy_text(text);
  if (auto copied = desktop_main::text_insertion::copy_with_board(text); !copied)
    return std::unexpected(ti::InsertionError::ClipboardRefused{copied.error().text()});
  return {};
}

// The insertion entry of the clipboard path: the program's, else a plain copy.
desktop_state::text_insertion::InsertionOutcome insert(const DictationServices& services,
                                                       const desktop_state::text_insertion::InsertionRequest& request) {
  if (services.insertion && services.insertion->insert_text) return services.insertion->insert_text(request);
  if (base::text::trim_white_space(request.text).empty())
    return desktop_state::text_insertion::nothing_to_insert(std::nullopt);
  if (auto copied = copy(services, request.text); !copied)
    return desktop_state::text_insertion::insertion_failed_message(request.captured_target,
                                                                   ti::copy_error_detail(copied.error().text()));
  return desktop_state::text_insertion::copied_outcome(request.captured_target);
}

ti::DeliveryContext delivery_context(const DictationServices& services, const DictationDelivery& d) {
  ti::DeliveryContext c;
  c.captured_target = d.target;
  if (d.focus) {
    c.focus_snapshot = d.focus->focus;
    c.field_capture = d.focus->field;
    c.start_focus_failure = d.focus->failure;
  }
  c.writing_style = d.writing_style;
  c.target_kind = d.target_kind;
  c.keep_text_on_clipboard = d.settings->dictation.keep_text_on_clipboard;
  c.own_bundle_id = services.own_app_id.value_or("");
  return c;
}

const df::FieldCapture* field_capture(const DictationDelivery& d) {
  return d.focus && d.focus->field ? &*d.focus->field : nullptr;
}

// The captured field as the formatting's context, only while it is still exactly as it
// was captured.
std::optional<dictation::dictation_context::CursorContext> cursor_context(const DictationServices& services,
                                                                          const DictationDelivery& d) {
  const auto* capture = field_capture(d);
  if (capture == nullptr || !services.insertion) return std::nullopt;
  const auto same = services.insertion->fields.run(
      "field_check", capture->snapshot.pid, [capture](const df::FieldAccess& access) {
        return df::check_field(access, capture->snapshot);
      });
  if (!same || !*same) return std::nullopt;
  return capture->cursor;
}

void after_insertion(const DictationServices& services, DictationDelivery& d, desktop_state::Shell* shell,
                     desktop_state::AppState& state) {
  const auto& fields = services.insertion->fields;
  const auto* capture = field_capture(d);
  const std::optional<df::FieldCapture> captured = capture ? std::optional(*capture) : std::nullopt;
  ti::remember_delivered_field(fields, captured, d.result.text, d.target);
  if (auto better = polished(services, d)) {
    const std::optional<dictation::dictation_context::CursorContext> context =
        capture ? std::optional(capture->cursor) : std::nullopt;
    auto shaped = dx::format_for_cursor(*better, context, d.writing_style, d.target_kind, d.dictionary);
    const bool nothing_after = capture != nullptr && capture->cursor.after.empty();
    shaped = dx::separate_prose_gesture(shaped, d.writing_style, d.target_kind, nothing_after);
    if (ti::replace_delivered_text(fields, shaped)) {
      d.result.text = std::move(shaped);
      preview(shell, state, d.result.text);
    }
  }
  (void)ti::schedule_field_reread(fields, d.focus ? d.focus->focus : std::nullopt, captured, d.result.text);
}

// On X11 a shortcut's key grab takes the keyboard from the window in front while the
// key is down, and toolkits then show no focused element: a dictation a key started
// could not see its field at its start, and while the key that stops it is still down
// nothing can be written or pasted there. So the delivery waits for the key to come up
// and the target to show its focus again, each a while at most; that look stands in for
// the start's, and the checks that follow still hold the window and the field to it.
void look_after_key_grab(const DictationServices& services, DictationDelivery& d) {
  if (!d.key_started) return;
  const auto until = std::chrono::steady_clock::now() + key_release_wait;
  while (services.shortcut_held && services.shortcut_held() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(key_grab_poll);
  if (!d.focus || d.focus->focus) return;
  if (!d.focus->failure || d.focus->failure->reason != "focused_element_unavailable") return;
  const auto& fields = services.insertion->fields;
  auto now = capture_target_focus(fields, d.target);
  for (const auto shown = std::chrono::steady_clock::now() + focus_return_wait;
       !now && now.error().reason == "focused_element_unavailable" && std::chrono::steady_clock::now() < shown;
       now = capture_target_focus(fields, d.target))
    std::this_thread::sleep_for(key_grab_poll);
  if (!now) return;
  auto seen = std::make_shared<DictationFocus>(*d.focus);
  seen->focus = std::move(*now);
  seen->failure.reset();
  d.focus = std::move(seen);
  log_focus(services, "focus_captured_after_key_grab", d.target);
}

// The start reads the words around the caret within a budget, since the microphone waits
// for it; on a busy machine that read can run past it, and the words would then go in
// unspaced. The delivery waits for no microphone, so a field the start did not read is
// read once more here, bounded only by each read's own time limit. A field that gives no
// words around its caret (a password, a terminal) gives none here either.
void look_at_field_before_delivery(const DictationServices& services, DictationDelivery& d) {
  if (!d.focus || !d.focus->focus || d.focus->field) return;
  auto field = capture_target_field(services.insertion->fields, d.target, *d.settings, std::nullopt);
  if (!field) return;
  auto seen = std::make_shared<DictationFocus>(*d.focus);
  seen->field = std::move(field);
  d.focus = std::move(seen);
  log_focus(services, "field_captured_before_delivery", d.target);
}

desktop_state::text_insertion::InsertionOutcome insertion_path(const DictationServices& services, DictationDelivery& d,
                                                               desktop_state::Shell* shell,
                                                               desktop_state::AppState& state) {
  set_dictation_phase(shell, state, "inserting");
  const auto context = delivery_context(services, d);
  auto done = storage::native_guard::call_guarded("dictation_delivery", "deliver_dictation_to_target", [&] {
    return ti::verify_and_insert(*services.insertion, context, d.result.text);
  });
  desktop_state::text_insertion::InsertionOutcome outcome;
  if (done) {
    outcome = std::move(*done);
  } else {
    log_focus(services, "delivery_native_fault", d.target, done.error().summary());
    outcome = ti::copy_after_native_fault(desktop_main::text_insertion::insertion_board(), d.result.text, d.target,
                                          done.error());
  }

  if (outcome.outcome == desktop_state::text_insertion::InsertionResult::typed ||
      outcome.outcome == desktop_state::text_insertion::InsertionResult::pasted) {
    after_insertion(services, d, shell, state);
  } else if (outcome.outcome == desktop_state::text_insertion::InsertionResult::copied) {
    if (auto better = polished(services, d)) {
      d.result.text = std::move(*better);
      if (auto copied = copy(services, d.result.text); !copied)
        delivery_log()->warn("could not copy the polished dictation: {}", copied.error().text());
      preview(shell, state, d.result.text);
    }
  }
  return outcome;
}

desktop_state::text_insertion::InsertionOutcome clipboard_path(const DictationServices& services, DictationDelivery& d,
                                                               desktop_state::Shell* shell,
                                                               desktop_state::AppState& state) {
  log_focus(services, "before_copy_restore", d.target);
  (void)storage::native_guard::call_guarded("restore_focus", "restore_dictation_target_focus", [&] {
    if (services.restore_target_focus) services.restore_target_focus(d.target);
  });
  if (auto better = polished(services, d)) {
    d.result.text = std::move(*better);
    preview(shell, state, d.result.text);
  }
  return insert(services, desktop_state::text_insertion::InsertionRequest{d.result.text, std::nullopt, false, false});
}

}  // namespace

CapturedTarget capture_start_target(const df::FieldRunner& runner, platform::desktop_context::WindowProbe& probe,
                                    PendingTargetSlot& pending, const config::Config& config) {
  CapturedTarget captured;
  const auto taken = pending.with(
      [](std::optional<desktop_state::PendingDictationTarget>& p) { return std::exchange(p, std::nullopt); });
  if (taken) {
    const auto age = std::max(std::chrono::steady_clock::duration::zero(),
                              std::chrono::steady_clock::now() - taken->captured_at);
    const auto note = fmt::format("age_ms={}", std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
    if (age <= pending_target_max_age) {
      log_dictation_focus(probe, "pending_target_used", taken->target, std::nullopt, note);
      captured.target = taken->target;
    } else {
      log_dictation_focus(probe, "pending_target_expired", taken->target, std::nullopt, note);
    }
  }
  if (!captured.target) captured.target = ti::target_identity(probe);

  auto focus = std::make_shared<DictationFocus>();
  if (auto element = capture_target_focus(runner, captured.target))
    focus->focus = std::move(*element);
  else
    focus->failure = std::move(element.error());
  focus->field = capture_target_field(runner, captured.target, config);
  if (focus->field) captured.web_host = focus->field->web_host;
  captured.focus = std::move(focus);
  return captured;
}

std::optional<df::FieldCapture> capture_target_field(const df::FieldRunner& runner,
                                                     const std::optional<desktop_state::text_insertion::TargetContext>& target,
                                                     const config::Config& config,
                                                     std::optional<std::chrono::milliseconds> budget) {
  if (!config.dictation.experience.context_enabled || runner.layer == nullptr || !runner.layer->trusted())
    return std::nullopt;
  const std::int32_t pid = target ? target->process_id.value_or(0) : 0;
  auto field = runner.run("field_capture", pid, [&target, budget](const df::FieldAccess& access) {
    return df::capture_field(access, target, budget);
  });
  if (!field || !*field) return std::nullopt;
  return std::move(**field);
}

bool takes_insertion_path(const config::DictationConfig& dictation, bool insertion_enabled) {
  const std::string& destination = dictation.destination;
  if (destination.empty() || destination == "clipboard") return false;
  return (destination == "insert" || dictation.auto_paste) && insertion_enabled;
}

void deliver_dictation_to_target(const DictationServices& services, DictationDelivery& d) {
  if (d.cancel && d.cancel->load()) return;
  desktop_state::AppState& state = *services.state;
  desktop_state::Shell* shell = services.shell ? services.shell() : nullptr;
  if (d.latency) d.latency->with([](DictationLatency& l) { l.final_text = LatencyClock::now(); });

  const bool inserted = takes_insertion_path(d.settings->dictation, services.insertion.has_value());
  if (inserted) {
    look_after_key_grab(services, d);
    look_at_field_before_delivery(services, d);
  }
  if (d.cancel && d.cancel->load()) return;
  d.result.text =
      dx::format_for_cursor(d.result.text, cursor_context(services, d), d.writing_style, d.target_kind, d.dictionary);
  preview(shell, state, d.result.text);
  if (d.delivered) d.delivered->store(true);
  const auto release = desktop_main::commands::take_dictation_release_instant(state);
  const auto insert_start = LatencyClock::now();

  auto outcome = inserted ? insertion_path(services, d, shell, state) : clipboard_path(services, d, shell, state);

  const auto figures = insertion_figures(outcome);
  log_dictation_insert(d.result, figures, release, insert_start);
  if (d.latency) log_dictation_latency(*d.latency, figures, release, insert_start);

  // In the history before the outcome is shown: a program quit once it shows is not a
  // dictation lost from the history.
  std::optional<std::filesystem::path> audio;
  if (d.recovery_path) {
    const std::lock_guard lock(d.recovery_path->mutex);
    audio = d.recovery_path->path;
  }
  audio = retire_delivered_recovery_audio(std::move(audio), outcome, inserted);
  remember_delivered_dictation(d.result, outcome, std::move(audio), *d.settings);

  delivery_emit(shell, "dictation:result", json::Json(d.result.text));
  delivery_emit(shell, "dictation:insertion", ti::insertion_payload(outcome));
  set_dictation_phase(shell, state, ti::phase_after(outcome.outcome));
}

}  // namespace orvane::desktop_dictation::commands
