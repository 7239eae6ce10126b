// Pasting a past dictation again: into whatever is in front, into the window the history
// was opened from (typed or pasted only while its field is as it was then), or the
// keystroke for the pending target. Every paste takes the insertion's checks: the window
// still the one in front, never a password field, no modifier held.
#include <fmt/core.h>
#include <unistd.h>

#include <mutex>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::text_insertion::InsertionOutcome;

namespace df = dictation_field;
using desktop_state::text_insertion::InsertionResult;

namespace {

// What the history was opened from: the application in front and its focused field,
// each replaced (never cleared) by every opening.
struct HistoryTarget {
  std::mutex destination_mutex;
  std::optional<desktop_state::text_insertion::TargetContext> destination;
  std::mutex field_mutex;
  std::optional<df::FieldCapture> field;
};

HistoryTarget& history_target() {
  static HistoryTarget slots;
  return slots;
}

std::optional<desktop_state::text_insertion::TargetContext> stored_destination() {
  auto& slots = history_target();
  const std::lock_guard lock(slots.destination_mutex);
  return slots.destination;
}

std::optional<df::FieldCapture> stored_field() {
  auto& slots = history_target();
  const std::lock_guard lock(slots.field_mutex);
  return slots.field;
}

config::Config load_settings(const HistoryServices& services) {
  return (services.settings ? services.settings : desktop_state::Settings::program())->load();
}

bool layer_trusted(const HistoryServices& services) {
  return services.fields && services.fields->layer != nullptr && services.fields->layer->trusted();
}

bool paste_access(const HistoryServices& services) {
  return layer_trusted(services) && services.fields->layer->can_post_events();
}

bool own_destination(const HistoryServices& services, const TargetContext& target) {
  return is_own_target(target, services.own_app_id);
}

constexpr std::size_t history_paste_limit = 65'536;

inline constexpr std::string_view open_from_destination =
    "Open Recent Dictations from its shortcut while your destination app is active. You can also copy this text.";

// Whether the field that has the focus in the target's application is a password one;
// none when the question itself faulted. Our own window's fields are the page's: none of
// them is asked here.
std::optional<bool> focused_field_secure(const df::FieldRunner& runner, const TargetContext& target) {
  if (!target.process_id || *target.process_id == ::getpid()) return false;
  const auto secure = runner.run("field_secure", *target.process_id, [](const df::FieldAccess& access) {
    const auto focused = df::focused_element(access);
    return focused && focused->element != nullptr && df::is_secure_field(*access.layer, *focused->element);
  });
  if (!secure) return std::nullopt;
  return *secure;
}

std::string pending_refusal(std::string_view error, const TargetContext& target) {
  if (error.find("No captured target") != std::string_view::npos) return "Paste it with Ctrl+V.";
  if (error.find("app changed") != std::string_view::npos) {
    const std::string name =
        target.app_name && !base::text::is_blank(*target.app_name) ? *target.app_name : std::string("your app");
    return fmt::format("Go back to {}, then choose Paste.", name);
  }
  if (error == "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V.")
    return "Click into a text field in Pellum, then choose Paste.";
  return "Couldn\u2019t paste. Press Ctrl+V instead.";
}

}  // namespace

std::expected<InsertionOutcome, HistoryError> repaste_dictation(
    const HistoryServices& services, std::string_view id) {
  auto record = find_history_record(id);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto config = load_settings(services);
  // No captured target: the insertion aims at the window in front, and checks it again
  // right before the keystroke.
  return services.insert_text(
      desktop_state::text_insertion::InsertionRequest{.text = std::move(record->cleaned_text),
                                                      .captured_target = std::nullopt,
                                                      .native_allowed = true,
                                                      .restore_clipboard = !config.dictation.keep_text_on_clipboard});
}

std::expected<InsertionOutcome, HistoryError> paste_last_dictation(
    const HistoryServices& services) {
  auto latest = latest_dictation();
  if (!latest) return std::unexpected(std::move(latest.error()));
  return repaste_dictation(services, latest->id);
}

std::optional<std::string> paste_access_check(
    const std::expected<InsertionOutcome, HistoryError>& result, bool paste_access) {
  if (!result) return result.error().text();
  switch (result->outcome) {
    case InsertionResult::typed:
    case InsertionResult::pasted:
      return std::nullopt;
    case InsertionResult::failed:
      return result->message;
    case InsertionResult::copied:
    case InsertionResult::blocked:
      break;
  }
  if (paste_access) return result->message;
  return "Copied your last dictation instead of pasting it. Paste it with Ctrl+V. To paste it for you, allow "
         "Accessibility in Pellum Settings \u2192 Dictation \u2192 Access.";
}

void show_dictation_history(const HistoryServices& services) {
  const std::optional<desktop_state::text_insertion::TargetContext> front =
      services.probe != nullptr ? text_insertion::target_identity(*services.probe) : std::nullopt;
  std::optional<df::FieldCapture> field;
  if (load_settings(services).dictation.experience.context_enabled && layer_trusted(services) && front &&
      front->process_id) {
    auto captured = services.fields->run("field_capture", *front->process_id,
                                         [&front](const df::FieldAccess& access) { return df::capture_field(access, front); });
    if (captured) field = std::move(*captured);
  }
  auto& slots = history_target();
  {
    const std::lock_guard lock(slots.destination_mutex);
    slots.destination = front;
  }
  {
    const std::lock_guard lock(slots.field_mutex);
    slots.field = std::move(field);
  }
  desktop_state::Shell* shell = services.shell ? services.shell() : nullptr;
  if (shell == nullptr || !shell->has_window("main")) return;
  (void)shell->show_window("main");
  (void)shell->focus_window("main");
  (void)shell->emit("orvane://show-dictation-history", "null", "main");
}

void clear_dictation_history_target() {
  auto& slots = history_target();
  {
    const std::lock_guard lock(slots.destination_mutex);
    slots.destination.reset();
  }
  const std::lock_guard lock(slots.field_mutex);
  slots.field.reset();
}

std::string dictation_selection() {
  const auto field = stored_field();
  if (!field) return {};
  // The selection counts UTF-16 units: its bytes are what removing it takes away.
  const auto& snapshot = field->snapshot;
  const auto before = df::splice(snapshot.value, {0, snapshot.selection.location}, "");
  const auto without = df::splice(snapshot.value, snapshot.selection, "");
  if (!before || !without) return {};
  return snapshot.value.substr(snapshot.value.size() - before->size(), snapshot.value.size() - without->size());
}

json::Json dictation_history_destination(const HistoryServices& services) {
  const auto destination = stored_destination();
  json::Json out = json::Json::object();
  const bool ready = destination && destination->process_id && !own_destination(services, *destination);
  out["ready"] = ready;
  out["appName"] = ready && destination->app_name ? json::Json(*destination->app_name) : json::Json(nullptr);
  return out;
}

std::expected<InsertionOutcome, HistoryError> paste_dictation_from_history(
    const HistoryServices& services, std::string_view text) {
  if (dictation_running(*services.state)) return std::unexpected(HistoryError::Message{"Finish the active capture before pasting."});
  if (base::text::is_blank(text) || text.size() > history_paste_limit)
    return std::unexpected(HistoryError::Message{"Choose a non-empty dictation to paste."});
  const auto destination = stored_destination();
  if (!destination || own_destination(services, *destination)) return std::unexpected(HistoryError::Message{std::string(open_from_destination)});
  if (destination->process_id) {
    if (services.probe == nullptr)
      return std::unexpected(HistoryError::Message{"Could not switch back to the app you were using. Copy the dictation and paste it there."});
    if (auto focused = text_insertion::focus_captured_app(*services.probe, *destination); !focused)
      return std::unexpected(std::move(focused.error()));
  }
  // A field the user changed since the history opened is not typed into: the text waits
  // on the clipboard.
  const auto field = stored_field();
  bool allowed = !field;
  if (field && services.fields) {
    const auto same = services.fields->run("field_check", field->snapshot.pid, [&field](const df::FieldAccess& access) {
      return df::check_field(access, field->snapshot);
    });
    allowed = same && *same;
  }
  const auto config = load_settings(services);
  auto outcome = services.insert_text(
      desktop_state::text_insertion::InsertionRequest{.text = std::string(text),
                                                      .captured_target = destination,
                                                      .native_allowed = allowed,
                                                      .restore_clipboard = !config.dictation.keep_text_on_clipboard});
  if ((outcome.outcome == InsertionResult::typed || outcome.outcome == InsertionResult::pasted) && services.fields) {
    text_insertion::remember_delivered_field(*services.fields, field, text, destination);
    (void)text_insertion::schedule_field_reread(*services.fields, std::nullopt, field, std::string(text));
  }
  return outcome;
}

std::expected<void, HistoryError> paste_pending_dictation(const HistoryServices& services) {
  const auto pending = services.state->dictation_target->get();
  if (!pending || !pending->target) return std::unexpected(HistoryError::Message{"Paste it with Ctrl+V."});
  const TargetContext& target = *pending->target;
  if (!layer_trusted(services))
    return std::unexpected(HistoryError::Message{"Pasting is still off. Turn on your desktop\u2019s accessibility support for Pellum first."});
  if (!paste_access(services) || services.probe == nullptr)
    return std::unexpected(HistoryError::Message{"Quit and reopen Pellum, then paste with Ctrl+V."});
  const auto& runner = *services.fields;
  const auto log = base::diag::logger("orvane_desktop::dictation");
  const auto secure = focused_field_secure(runner, target);
  if (!secure) {
    log->info("pending dictation paste refused: the field could not be checked");
    return std::unexpected(HistoryError::Message{pending_refusal({}, target)});
  }
  if (*secure) {
    log->info("pending dictation paste refused: a password field has the focus");
    return std::unexpected(HistoryError::Message{"Pellum never pastes into a password field. Your dictation is still on the clipboard."});
  }
  const text_insertion::OwnFieldCheck own_field = [&runner]() -> std::expected<bool, text_insertion::InsertionError> {
    return runner.own_field_editable && runner.own_field_editable();
  };
  auto pasted = text_insertion::paste_pending_into_target(*runner.layer, *services.probe, target, own_field,
                                                          text_insertion::paste_keys_for(target));
  if (pasted) return {};
  const std::string why = pasted.error().text();
  log->info("pending dictation paste refused: {}", why);
  return std::unexpected(HistoryError::Message{pending_refusal(why, target)});
}

std::optional<std::string> dictation_access_blocker(const config::Config& config, bool check_input_monitoring,
                                                    bool paste_access, bool listen_access) {
  if (takes_insertion_path(config.dictation, true) && !paste_access)
    return "Turn on your desktop\u2019s accessibility support for Pellum before starting dictation into another app.";
  if (check_input_monitoring && !listen_access)
    return "Pellum cannot watch the keyboard in this session (global shortcuts need X11), so this dictation shortcut "
           "cannot be enabled.";
  return std::nullopt;
}

json::Json permission_rows_with_paste_access(std::vector<capture::permissions::PermissionRow> rows,
                                            bool paste_access) {
  namespace cp = capture::permissions;
  json::Json out = json::Json::array();
  for (auto& row : rows) {
    if (row.kind == cp::MacPermissionKind::Accessibility) {
      row.required_for.emplace_back("insert dictated text into another app");
      if (!paste_access) {
        const bool granted = row.status == cp::PermissionStatus::Granted;
        row.runtime_usable = false;
        row.restart_recommended = granted;
        row.detail = granted ? "Accessibility is on, but your desktop has not made text insertion available to this "
                               "running app. Quit and reopen Pellum, then check again."
                             : "Turn on your desktop\u2019s accessibility support (assistive technologies) to insert "
                               "dictated text into another app.";
      }
    }
    out.push_back(cp::row_json(row));
  }
  return out;
}

std::string shortcut_off_message(std::string_view error) {
  constexpr std::string_view prefix = "Could not register shortcut: ";
  if (error.size() > 28 && error.starts_with(prefix)) error.remove_prefix(prefix.size());
  return fmt::format(
      "Saved, but it is off: your desktop or another app is using these keys ({}). Choose other keys, or turn it on to "
      "try again.",
      error);
}

}  // namespace orvane::desktop_dictation::commands
