// The insertion's method order: checks, the native write and its exact read-back, then
// the clipboard leases, each path ending in its outcome and sentence.
#include "orvane/desktop_dictation/native_insertion.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/desktop_dictation/target_checks.hpp"
#include "orvane/desktop_dictation/timed_lease.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::InsertionMethod;
using desktop_state::text_insertion::InsertionOutcome;
using desktop_state::text_insertion::InsertionResult;
using desktop_state::text_insertion::TargetContext;

namespace {

using Clock = PasteboardEnvironment::Clock;

constexpr std::array<std::string_view, 5> preferred_identifiers = {
    "com.openai.codex", "com.pellum.desktop.dev", "com.pellum.desktop", "com.t3tools.t3code", "com.anysphere.sand"};
constexpr std::array<std::string_view, 2> preferred_names = {"cursor", "grok bot"};
constexpr std::array<std::string_view, 8> preferred_parts = {"whatsapp", "ghostty",   "terminal", "iterm",
                                                             "wezterm",  "alacritty", "kitty",    "warp"};
// Terminals by the part of their class or identifier that names them; foot by its name
// alone, a word too common to look for inside others. A terminal is never written into
// directly, and its paste is Ctrl+Shift+V.
constexpr std::array<std::string_view, 10> terminal_parts = {"ghostty", "terminal", "iterm",  "wezterm", "alacritty",
                                                             "kitty",   "warp",     "konsole", "xterm",  "tilix"};
constexpr std::array<std::string_view, 2> terminal_names = {"foot", "footclient"};

bool contains_any(const std::string& text, std::span<const std::string_view> parts) {
  return std::ranges::any_of(parts, [&text](std::string_view p) { return text.find(p) != std::string::npos; });
}

bool equals_any(const std::string& text, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&text](std::string_view n) { return text == n; });
}

struct Lowered {
  std::string id;
  std::string name;
};
Lowered lowered(const std::optional<TargetContext>& target) {
  if (!target) return {};
  return {base::text::ascii_lower(target->bundle_id.value_or("")), base::text::ascii_lower(target->app_name.value_or(""))};
}

// The insertion as it runs: the request, the front, and the clock's start.
struct Attempt {
  const InsertionServices& services;
  std::string text;
  bool restore_clipboard = true;
  std::optional<TargetContext> current;
  Clock::time_point start;

  std::uint64_t elapsed() const { return ms_between(start, services.clipboard.now()); }

  InsertionOutcome outcome(InsertionResult result,
                                                          InsertionMethod method,
                                                          bool verified, std::string message) const {
    InsertionOutcome out;
    out.outcome = result;
    out.method = method;
    out.verified = verified;
    out.message = std::move(message);
    out.target = current;
    out.total_ms = elapsed();
    return out;
  }
};

// Whether the field now holds exactly what the write or paste was to leave there; the
// reason when it does not.
std::expected<void, std::string> verify_field(const Attempt& a, const std::expected<std::string, InsertionError>& before,
                                              const std::expected<std::string, InsertionError>& expected) {
  if (!before) {
    return std::unexpected(fmt::format("field value unreadable; {}; {}", detail_excerpt("before", before.error().text()),
                                       detail_excerpt("after", "not read: the field was unreadable before the write")));
  }
  const auto after = a.services.read_focused_value();
  if (!after) {
    return std::unexpected(fmt::format("field value unreadable; {}", detail_excerpt("after", after.error().text())));
  }
  if (*after == *before) return std::unexpected("field unchanged");
  if (!expected || *after != *expected) return std::unexpected("field changed without the dictated text");
  return {};
}

InsertionOutcome native_outcome(
    const Attempt& a, const std::expected<std::string, InsertionError>& before,
    const std::expected<std::string, InsertionError>& expected) {
  const std::uint64_t native_ms = a.elapsed();
  const Clock::time_point read_start = a.services.clipboard.now();
  const auto verified = verify_field(a, before, expected);
  const std::uint64_t read_ms = ms_between(read_start, a.services.clipboard.now());

  InsertionOutcome out;
  if (verified) {
    out = a.outcome(InsertionResult::typed,
                    InsertionMethod::native_ax, true,
                    "Typed dictation into the active app. Clipboard preserved.");
    if (!a.restore_clipboard) {
      if (auto copied = a.services.clipboard.copy_text(a.text); copied) {
        out.message = "Typed dictation into the active app and copied it to the clipboard.";
      } else {
        spdlog::warn("dictation typed but clipboard copy failed error={}", copied.error().text());
        base::logging::log_error("dictation_clipboard", "", copied.error().text());
        out.message = "Typed dictation into the active app, but could not copy it to the clipboard.";
        out.diagnostic = copy_error_detail(copied.error().text());
      }
    }
  } else {
    const std::string app = a.current ? a.current->bundle_id.value_or("unknown") : "unknown";
    const std::string diagnostic = fmt::format(
        "native_ax: the field accepted the write but delivery was not verified ({}); app: {}", verified.error(), app);
    spdlog::warn("dictation native insertion was not verified diagnostic={}", diagnostic);
    if (auto copied = a.services.clipboard.copy_text(a.text); copied) {
      out = a.outcome(InsertionResult::copied,
                      InsertionMethod::clipboard_only, true,
                      "Could not verify typing into the active app. Copied dictation instead. Paste it with Ctrl+V.");
      out.diagnostic = diagnostic;
    } else {
      out = a.outcome(InsertionResult::failed,
                      InsertionMethod::clipboard_only, false,
                      std::string(desktop_state::text_insertion::could_not_insert_or_copy));
      out.diagnostic = fmt::format("{}; clipboard_copy: {}", diagnostic, copied.error().text());
    }
  }
  out.insert_operation_ms = native_ms;
  out.verification_ms = read_ms;
  out.total_ms = a.elapsed();
  return out;
}

InsertionOutcome pasted_outcome(
    const Attempt& a, const LeasePasted& pasted, std::uint64_t pre_ms, const std::string& native_error,
    const std::expected<std::string, InsertionError>& before,
    const std::expected<std::string, InsertionError>& expected) {
  const Clock::time_point read_start = a.services.clipboard.now();
  const bool verified = verify_field(a, before, expected).has_value();
  const std::uint64_t read_ms = ms_between(read_start, a.services.clipboard.now());
  std::string message = "Typed dictation into the active app.";
  if (!verified) {
    message = pasted.state == PasteState::dictation
                  ? "Paste requested. If the text did not appear, it is copied; paste it with Ctrl+V."
                  : "Paste requested. If the text did not appear, open Recent dictations to copy it.";
  }
  InsertionOutcome out =
      a.outcome(verified ? InsertionResult::typed
                         : InsertionResult::pasted,
                InsertionMethod::clipboard_paste, verified, std::move(message));
  out.clipboard_restored = pasted.state == PasteState::restored;
  out.insert_operation_ms = pre_ms + pasted.paste_ms;
  out.clipboard_restore_ms = pasted.restore_ms;
  out.verification_ms = read_ms;
  out.diagnostic = fmt::format("native_ax: {}", native_error);
  return out;
}

InsertionOutcome paste_failed_outcome(const Attempt& a, const LeaseFailed& failed,
                                                                     const std::string& native_error) {
  spdlog::warn("dictation paste automation failed error={}", failed.error);
  base::logging::log_error("dictation_paste", "", failed.error);
  InsertionOutcome out;
  switch (failed.state) {
    case PasteState::dictation:
      out = a.outcome(InsertionResult::copied,
                      InsertionMethod::clipboard_only, true,
                      "Could not type into the active app. Copied dictation instead. Paste it with Ctrl+V.");
      break;
    case PasteState::not_written:
      out = copy_only(a.services.clipboard.board, a.text, a.current);
      out.message = out.outcome == InsertionResult::copied
                        ? "Could not type into the active app. Copied dictation instead. Paste it with Ctrl+V."
                        : std::string(desktop_state::text_insertion::could_not_insert_or_copy);
      out.total_ms = a.elapsed();
      break;
    default:
      out = a.outcome(InsertionResult::failed,
                      InsertionMethod::clipboard_only, false,
                      "Could not type into the active app. Open Recent dictations to copy it.");
  }
  out.diagnostic = fmt::format("native_ax: {}; clipboard_paste: {}", native_error, failed.error);
  return out;
}

bool terminal(const Lowered& t) {
  return contains_any(t.id, terminal_parts) || contains_any(t.name, terminal_parts) ||
         equals_any(t.id, terminal_names) || equals_any(t.name, terminal_names);
}

}  // namespace

bool clipboard_preferred(const std::optional<TargetContext>& target) {
  const Lowered t = lowered(target);
  return equals_any(t.id, preferred_identifiers) || equals_any(t.name, preferred_names) ||
         contains_any(t.id, preferred_parts) || contains_any(t.name, preferred_parts) || terminal(t);
}

platform::accessibility::PasteKeys paste_keys_for(
    const std::optional<TargetContext>& target) {
  return terminal(lowered(target)) ? platform::accessibility::PasteKeys::control_shift_v
                                   : platform::accessibility::PasteKeys::control_v;
}

std::string copy_error_detail(std::string error) { return fmt::format("clipboard_copy: {}", std::move(error)); }

InsertionOutcome copy_only(
    platform::clipboard::Board* board, std::string_view text,
    std::optional<TargetContext> target, bool concealed) {
  if (auto copied = desktop_main::text_insertion::copy_to_board(board, text, concealed); !copied) {
    return desktop_state::text_insertion::insertion_failed_message(std::move(target),
                                                                   copy_error_detail(copied.error().text()));
  }
  return desktop_state::text_insertion::copied_outcome(std::move(target));
}

InsertionOutcome copy_to_target_clipboard(platform::clipboard::Board* board,
                                                                         platform::desktop_context::WindowProbe& probe,
                                                                         std::string_view text) {
  auto current = target_identity(probe);
  if (desktop_main::text_insertion::is_remote_desktop_target(current))
    return desktop_main::text_insertion::deliver_to_remote_desktop(board, text, current);
  return copy_only(board, text, std::move(current));
}

PasteboardEnvironment system_pasteboard_environment(
    platform::accessibility::Accessibility& layer, platform::desktop_context::WindowProbe& probe,
    std::optional<TargetContext> target) {
  PasteboardEnvironment env;
  env.board = desktop_main::text_insertion::insertion_board();
  env.check_target = [&probe, target]() -> std::optional<std::string> {
    if (auto same = check_paste_target(target, target_identity(probe)); !same) return same.error().text();
    return std::nullopt;
  };
  env.paste = [&layer, &probe, target] { return paste_into_target_process(layer, probe, target, paste_keys_for(target)); };
  env.copy_text = [](std::string_view text) -> std::expected<void, InsertionError> {
    if (auto copied = desktop_main::text_insertion::copy_with_board(text); !copied)
      return std::unexpected(InsertionError::ClipboardRefused{copied.error().text()});
    return {};
  };
  env.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
  return env;
}

namespace {

namespace df = dictation_field;

// The focused field of the target's application, through the runner; `op` answers
// from it. One insertion finds the field once and keeps it: every later read and the
// write then reach the element the checks were made on, and the bus is walked once.
// Our own window has no element here: the page holds its field.
using FocusedField = std::shared_ptr<std::optional<platform::accessibility::Owned>>;

template <class R, class F>
std::expected<R, InsertionError> with_focused_field(const df::FieldRunner& runner, std::int32_t pid,
                                                    const FocusedField& kept, std::string_view label, F op) {
  auto ran = runner.run(label, pid, [&op, &kept](const df::FieldAccess& access) -> std::expected<R, InsertionError> {
    if (!*kept) {
      const auto focused = df::focused_element(access);
      if (!focused || focused->element == nullptr)
        return std::unexpected(
            InsertionError::NoFocusedField{focused ? std::string("own window") : focused.error().reason});
      *kept = focused->element;
    }
    return op(*access.layer, ***kept);
  });
  if (!ran) return std::unexpected(InsertionError::Native{ran.error()});
  return std::move(*ran);
}

std::expected<std::string, InsertionError> field_value(platform::accessibility::Accessibility& layer,
                                                       const platform::accessibility::Element& field) {
  auto value = layer.copy_attribute(field, "AXValue");
  if (!value) return std::unexpected(InsertionError::ValueUnreadable{value.error()});
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::unexpected(InsertionError::ValueNotText{});
}

// Where the dictated text ends once the whole `value` replaced the field's selection,
// read from the field before the write: its text grows by what was dictated, less what
// the selection held.
std::optional<std::int64_t> caret_after_write(platform::accessibility::Accessibility& layer,
                                              const platform::accessibility::Element& field, std::string_view value) {
  const auto now = field_value(layer, field);
  const auto range = df::selected_range(layer, field);
  const auto was = now ? df::utf16_length(*now) : std::nullopt;
  const auto will = df::utf16_length(value);
  if (!range || !was || !will) return std::nullopt;
  const std::int64_t caret = range->location + range->length + *will - *was;
  if (caret < range->location || caret > *will) return std::nullopt;
  return caret;
}

}  // namespace

InsertionServices system_insertion_services(const df::FieldRunner& runner,
                                            platform::desktop_context::WindowProbe& probe,
                                            std::optional<TargetContext> target,
                                            std::chrono::milliseconds restore_delay) {
  namespace pa = platform::accessibility;
  const std::int32_t pid = target ? target->process_id.value_or(0) : 0;
  const auto kept = std::make_shared<std::optional<pa::Owned>>();
  InsertionServices s;
  s.read_focused_value = [&runner, pid, kept] {
    return with_focused_field<std::string>(runner, pid, kept, "field_value", field_value);
  };
  s.focused_field_secure = [&runner, pid, kept] {
    const auto secure = with_focused_field<bool>(
        runner, pid, kept, "field_secure", [](pa::Accessibility& layer, const pa::Element& field) -> std::expected<bool, InsertionError> {
          return df::is_secure_field(layer, field);
        });
    return secure && *secure;
  };
  s.expected_value = [&runner, pid, kept](std::string_view text) {
    return with_focused_field<std::string>(
        runner, pid, kept, "field_expected",
        [text](pa::Accessibility& layer, const pa::Element& field) -> std::expected<std::string, InsertionError> {
          auto value = field_value(layer, field);
          if (!value) return value;
          const auto range = df::selected_range(layer, field);
          auto spliced = range ? df::splice(*value, *range, text) : std::nullopt;
          if (!spliced) return std::unexpected(InsertionError::SelectionUnreadable{});
          return std::move(*spliced);
        });
  };
  s.write_value = [&runner, pid, kept](std::string_view value) -> std::expected<void, InsertionError> {
    auto written = with_focused_field<bool>(
        runner, pid, kept, "field_delivery",
        [value](pa::Accessibility& layer, const pa::Element& field) -> std::expected<bool, InsertionError> {
          // The element was found and checked for a password field before: the same one.
          const auto caret = caret_after_write(layer, field, value);
          if (const int error = layer.set_value(field, value); error != 0)
            return std::unexpected(InsertionError::ValueNotWritten{error});
          // A whole-value write leaves the caret where the toolkit puts it, a one-line
          // entry's at the start: the user's next key belongs after the dictated text.
          const int placed = caret ? layer.set_caret(field, *caret) : platform::accessibility::no_value;
          if (placed != 0) spdlog::warn("dictation typed but its caret was not put after it error={}", placed);
          return true;
        });
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
  };
  s.own_field = [&runner]() -> std::expected<bool, InsertionError> {
    return runner.own_field_editable && runner.own_field_editable();
  };
  s.clipboard = system_pasteboard_environment(*runner.layer, probe, target);
  s.restore_delay = restore_delay;
  return s;
}

InsertionOutcome insert_native_or_paste(
    const InsertionServices& services, desktop_state::text_insertion::InsertionRequest request,
    std::optional<TargetContext> current) {
  const Attempt a{services, std::move(request.text), request.restore_clipboard, current, services.clipboard.now()};
  platform::clipboard::Board* board = services.clipboard.board;

  const std::optional<TargetContext>& expected_target =
      request.captured_target ? request.captured_target : current;
  if (auto same = check_paste_target(expected_target, current); !same) {
    return desktop_main::text_insertion::copy_blocked(board, a.text, current, same.error().text());
  }
  if (desktop_main::text_insertion::is_remote_desktop_target(current))
    return desktop_main::text_insertion::deliver_to_remote_desktop(board, a.text, current);
  if (current && current->process_id == ::getpid()) {
    if (no_text_field_message(self_target_field_check_with_retry(services.own_field))) {
      return desktop_main::text_insertion::copy_blocked(
          board, a.text, current,
          "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V.");
    }
  }
  // Neither a write nor a paste reaches a password field: the text waits on the
  // clipboard, out of the clipboard managers' history.
  if (services.focused_field_secure()) {
    return desktop_main::text_insertion::copy_blocked(board, a.text, current, std::string(secure_field_copied), true);
  }

  const auto before = services.read_focused_value();
  const auto expected = services.expected_value(a.text);
  std::string native_error;
  if (clipboard_preferred(current)) {
    native_error = "skipped for clipboard-preferred target";
  } else if (!expected) {
    native_error = expected.error().text();
  } else if (auto written = services.write_value(*expected); !written) {
    native_error = written.error().text();
  } else {
    return native_outcome(a, before, expected);
  }

  // No board (Wayland): nothing can be pasted, the text is copied.
  if (board == nullptr) {
    return paste_failed_outcome(a, LeaseFailed{"not available on this platform", PasteState::not_written},
                                native_error);
  }
  const std::uint64_t pre_ms = a.elapsed();
  LeaseResult leased = paste_with_receipt(services.clipboard, a.text, a.restore_clipboard);
  if (std::holds_alternative<LeaseUnavailable>(leased)) {
    leased = paste_with_timed_lease(services.clipboard, a.text, a.restore_clipboard, services.restore_delay);
  }
  if (const auto* pasted = std::get_if<LeasePasted>(&leased)) {
    return pasted_outcome(a, *pasted, pre_ms, native_error, before, expected);
  }
  if (const auto* failed = std::get_if<LeaseFailed>(&leased)) return paste_failed_outcome(a, *failed, native_error);
  return paste_failed_outcome(a, LeaseFailed{"no clipboard lease was available", PasteState::other}, native_error);
}

}  // namespace orvane::desktop_dictation::text_insertion
