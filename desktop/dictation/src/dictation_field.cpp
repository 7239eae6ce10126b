#include "orvane/desktop_dictation/dictation_field.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/dictation/accessibility_field.hpp"

namespace orvane::desktop_dictation::dictation_field {
namespace {

namespace selection = dictation::command_rewrite::selection;
namespace context = dictation::dictation_context;

std::string lower(std::string_view text) { return base::text::ascii_lower(text); }

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

constexpr std::array<std::string_view, 14> denied_apps = {
    "1password", "bitwarden", "keychain", "password", "bank",  "ghostty",     "terminal",
    "iterm",     "warp",      "wezterm",  "kitty",    "alacritty", "com.orvanehq", "com.pellum"};
constexpr std::array<std::string_view, 7> browsers = {"safari", "chrome", "chromium", "firefox",
                                                      "brave",  "arc",    "edge"};
constexpr std::array<std::string_view, 9> denied_sites = {"bank",      "chase",  "schwab",    "fidelity", "vanguard",
                                                          "robinhood", "paypal", "1password", "bitwarden"};

bool is_own(std::int32_t pid) { return pid == ::getpid(); }

std::unexpected<FocusDiagnostics> failed(std::string reason, std::optional<std::int32_t> ax_error = std::nullopt,
                                         std::optional<std::int32_t> application_pid = std::nullopt) {
  FocusDiagnostics diagnostics;
  diagnostics.reason = std::move(reason);
  diagnostics.ax_error = ax_error;
  diagnostics.application_pid = application_pid;
  return std::unexpected(std::move(diagnostics));
}

std::optional<std::string> text_of(ax::Accessibility& layer, const ax::Element& element, std::string_view name) {
  auto text = selection::read_text_attribute(layer, element, name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The byte offset of the first `units` UTF-16 code units of `text`; none past the end
// or inside a surrogate pair.
std::optional<std::size_t> byte_offset(std::string_view text, std::int64_t units) {
  std::int64_t seen = 0;
  std::size_t at = 0;
  while (seen < units) {
    if (at >= text.size()) return std::nullopt;
    const base::text::Scalar scalar = base::text::decode(text, at);
    if (!scalar.valid) return std::nullopt;
    seen += scalar.value > 0xFFFF ? 2 : 1;
    at += scalar.size;
  }
  if (seen != units) return std::nullopt;
  return at;
}

bool is_caret(const std::optional<ax::Range>& range) {
  return range && range->location >= 0 && range->length == 0;
}

bool same(const ax::Owned& a, const ax::Owned& b) { return a && b && a->same_as(*b); }

// The element focused now is `element` in `window` of `pid`.
bool still_focused(const FieldAccess& access, const ax::Owned& element, const ax::Owned& window, std::int32_t pid) {
  const auto now = focused_element(access);
  return now && now->pid == pid && same(now->element, element) && same(now->window, window);
}

// Writes the whole `value` and proves it by reading it back; the proven state, its
// caret as the toolkit left it.
std::optional<FieldSnapshot> write_value(const FieldAccess& access, const FieldSnapshot& shape, std::string value) {
  if (value.find('\0') != std::string::npos || is_secure_field(*access.layer, *shape.element)) return std::nullopt;
  if (access.layer->set_value(*shape.element, value) != 0) return std::nullopt;
  const auto caret = selected_range(*access.layer, *shape.element);
  if (!caret) return std::nullopt;
  FieldSnapshot proven{std::move(value), shape.element, shape.window, *caret, shape.pid};
  if (!check_field(access, proven)) return std::nullopt;
  return proven;
}

// More whole milliseconds than the budget since `started`.
bool over(const FieldAccess& access, std::chrono::steady_clock::time_point started,
          std::optional<std::chrono::milliseconds> budget) {
  return budget && std::chrono::duration_cast<std::chrono::milliseconds>(access.now() - started) > *budget;
}

std::optional<OwnFieldText> own_field_text(const FieldAccess& access) {
  return access.own_field_text ? access.own_field_text() : std::nullopt;
}

// Our own window's field, read through its page by the rules another program's field is
// read by through the layer, which tells a one-line field from one with lines and a
// password field (which gives no words) from the rest.
std::optional<FieldCapture> capture_own_field(const FieldAccess& access, std::int32_t pid,
                                              std::optional<std::chrono::milliseconds> budget) {
  const auto started = access.now();
  auto field = own_field_text(access);
  if (!field || !is_caret(field->selection)) return std::nullopt;
  const context::ContextFieldMetadata metadata{field->multi_line ? "AXTextArea" : "AXTextField", "", "", "", false,
                                               false};
  if (!metadata.permits_context()) return std::nullopt;
  auto cursor = context::cursor_context_utf16(field->value, static_cast<std::size_t>(field->selection.location), 0);
  if (!cursor || over(access, started, budget)) return std::nullopt;
  FieldSnapshot snapshot{std::move(field->value), nullptr, nullptr, field->selection, pid};
  return FieldCapture{std::move(*cursor), {}, std::move(snapshot), std::nullopt};
}

// Our own field holds the snapshot's words and selection still.
bool own_field_holds(const FieldAccess& access, const FieldSnapshot& snapshot) {
  const auto field = own_field_text(access);
  return is_own(snapshot.pid) && field && field->value == snapshot.value && field->selection == snapshot.selection;
}

}  // namespace

std::optional<std::int64_t> utf16_length(std::string_view text) {
  std::int64_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    if (!scalar.valid) return std::nullopt;
    units += scalar.value > 0xFFFF ? 2 : 1;
    at += scalar.size;
  }
  return units;
}

std::optional<std::string> splice(std::string_view value, ax::Range range, std::string_view text) {
  const auto start = byte_offset(value, range.location);
  const auto end = byte_offset(value, range.location + range.length);
  if (!start || !end || !base::text::valid_utf8(text)) return std::nullopt;
  return std::string(value.substr(0, *start)).append(text).append(value.substr(*end));
}

std::expected<FocusedElement, FocusDiagnostics> focused_element(const FieldAccess& access) {
  std::optional<std::int32_t> pid = access.source.pid;
  if (!pid) {
    if (const auto front = access.layer->frontmost()) pid = front->pid;
  }
  if (!pid || *pid < 1) return failed("focus_source_unavailable");
  if (is_own(*pid)) return FocusedElement{nullptr, nullptr, *pid};
  const auto app = access.layer->application(*pid);
  if (!app || *app == nullptr) return failed("focus_source_unavailable");
  auto focus = selection::read_focus_codes(*access.layer, **app);
  if (!focus) {
    return failed("focused_element_unavailable", focus.error().code, *pid);
  }
  return FocusedElement{std::move(focus->field), std::move(focus->window), *pid};
}

bool is_secure_field(ax::Accessibility& layer, const ax::Element& element) {
  if (!selection::check_not_secure(layer, element)) return true;
  if (lower(text_of(layer, element, "AXSubrole").value_or("")).find("secure") != std::string::npos) return true;
  return lower(text_of(layer, element, "AXDescription").value_or("")).find("password") != std::string::npos;
}

bool field_permits_context(ax::Accessibility& layer, const ax::Element& element, bool browser) {
  const auto role = text_of(layer, element, "AXRole");
  if (!role) return false;
  const std::string subrole = text_of(layer, element, "AXSubrole").value_or("");
  const std::string description = text_of(layer, element, "AXDescription").value_or("") + " " +
                                  text_of(layer, element, "AXRoleDescription").value_or("");
  const std::string input_type = text_of(layer, element, "AXDOMInputType").value_or("");
  const context::ContextFieldMetadata metadata{*role, subrole, description, input_type,
                                               is_secure_field(layer, element), browser};
  return metadata.permits_context();
}

std::optional<std::string> read_field_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                std::string_view name) {
  if (name == "AXValue" && !field_permits_context(layer, element, false)) return std::nullopt;
  return text_of(layer, element, name);
}

std::optional<ax::Range> selected_range(ax::Accessibility& layer, const ax::Element& element) {
  const auto range = selection::read_selected_range(layer, element);
  if (!range || range->location < 0 || range->length < 0) return std::nullopt;
  return *range;
}

std::optional<std::string> web_host(std::string_view document) {
  const std::size_t colon = document.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(document.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = document.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return lower(host);
}

std::expected<FocusedTarget, FocusDiagnostics> capture_focus(const FieldAccess& access,
                                                             std::optional<std::int32_t> target_pid) {
  auto focused = focused_element(access);
  if (!focused) return std::unexpected(std::move(focused.error()));
  if (!target_pid || *target_pid != focused->pid)
    return failed("target_pid_mismatch");
  if (is_own(focused->pid)) {
    if (!access.own_field_editable || !access.own_field_editable())
      return failed("own_field_not_editable");
    return FocusedTarget{std::nullopt, nullptr, nullptr, focused->pid};
  }
  auto caret = selected_range(*access.layer, *focused->element);
  return FocusedTarget{caret, std::move(focused->element), std::move(focused->window), focused->pid};
}

std::optional<FieldCapture> capture_field(const FieldAccess& access,
                                          const std::optional<desktop_state::text_insertion::TargetContext>& target,
                                          std::optional<std::chrono::milliseconds> budget) {
  if (!target || !target->process_id) return std::nullopt;
  if (is_own(*target->process_id)) return capture_own_field(access, *target->process_id, budget);
  const std::string app = lower(target->app_name.value_or("") + " " + target->bundle_id.value_or(""));
  if (contains_any(app, denied_apps)) return std::nullopt;
  // The terminals the target kinds know (konsole, xterm, foot, ...) as well.
  if (context::infer_target_text_mode(target->app_name, target->bundle_id, std::nullopt) ==
      dictation::DictationTargetKind::terminal_code)
    return std::nullopt;
  const bool browser = contains_any(app, browsers);
  const auto started = access.now();

  auto focused = focused_element(access);
  if (!focused || focused->pid != *target->process_id || focused->element == nullptr) return std::nullopt;
  ax::Accessibility& layer = *access.layer;
  const auto caret = selected_range(layer, *focused->element);
  if (!is_caret(caret)) return std::nullopt;
  if (!field_permits_context(layer, *focused->element, browser)) return std::nullopt;
  if (focused->window == nullptr) return std::nullopt;

  std::optional<std::string> host;
  if (browser) {
    const auto document = text_of(layer, *focused->window, "AXDocument");
    if (!document) return std::nullopt;
    host = web_host(*document);
    if (!host || contains_any(*host, denied_sites)) return std::nullopt;
  }
  auto value = read_field_attribute(layer, *focused->element, "AXValue");
  if (!value) return std::nullopt;
  auto cursor = context::cursor_context_utf16(*value, static_cast<std::size_t>(caret->location), 0);
  if (!cursor) return std::nullopt;

  std::vector<std::string> names;
  const auto kind = context::infer_surface_text_mode(target->app_name, target->bundle_id, std::nullopt, host);
  if (kind == dictation::DictationTargetKind::chat || kind == dictation::DictationTargetKind::email_document) {
    if (const auto title = text_of(layer, *focused->window, "AXTitle")) names = context::visible_title_names(*title, kind);
  }
  if (over(access, started, budget)) return std::nullopt;
  FieldSnapshot snapshot{std::move(*value), std::move(focused->element), std::move(focused->window), *caret,
                         focused->pid};
  return FieldCapture{std::move(*cursor), std::move(names), std::move(snapshot), std::move(host)};
}

bool check_focus(const FieldAccess& access, const FocusedTarget& target) {
  if (target.element == nullptr) {
    // Our own window: its page says whether a field still has the focus.
    return is_own(target.pid) && access.own_field_editable && access.own_field_editable();
  }
  if (!is_caret(target.selection) || !still_focused(access, target.element, target.window, target.pid)) return false;
  const auto now = selected_range(*access.layer, *target.element);
  return now && *now == *target.selection;
}

bool check_focus_end(const FieldAccess& access, const FocusedTarget& target) {
  if (!check_focus(access, target)) return false;
  if (target.element == nullptr) {
    const auto field = own_field_text(access);
    return field && is_caret(field->selection) && utf16_length(field->value) == field->selection.location;
  }
  if (is_secure_field(*access.layer, *target.element)) return false;
  const auto value = text_of(*access.layer, *target.element, "AXValue");
  const auto length = value ? utf16_length(*value) : std::nullopt;
  return length && *length == target.selection->location;
}

bool check_field(const FieldAccess& access, const FieldSnapshot& snapshot) {
  if (snapshot.element == nullptr) return own_field_holds(access, snapshot);
  if (!still_focused(access, snapshot.element, snapshot.window, snapshot.pid)) return false;
  const auto now = selected_range(*access.layer, *snapshot.element);
  if (!now || *now != snapshot.selection) return false;
  const auto value = read_field_attribute(*access.layer, *snapshot.element, "AXValue");
  return value && *value == snapshot.value;
}

std::optional<FieldSnapshot> expect_after_insert(const FieldAccess& access, const FieldSnapshot& before,
                                                 std::string_view text) {
  auto value = splice(before.value, before.selection, text);
  if (!value || !utf16_length(text)) return std::nullopt;
  const auto now = focused_element(access);
  if (!now || !same(now->element, before.element)) return std::nullopt;
  // A paste leaves the caret after the text, a whole-value write wherever the toolkit
  // puts it: the text is the proof, the caret is taken as it reads back.
  const auto caret = selected_range(*access.layer, *before.element);
  if (!caret) return std::nullopt;
  FieldSnapshot expected{std::move(*value), before.element, before.window, *caret, before.pid};
  if (!check_field(access, expected)) return std::nullopt;
  return expected;
}

bool undo_field_insert(const FieldAccess& access, const FieldSnapshot& before, const FieldSnapshot& after,
                       std::string_view inserted) {
  if (!check_field(access, after)) return false;
  // The insertion must still stand where it was made, or the user's later edits would go.
  const auto expected = splice(before.value, before.selection, inserted);
  if (!expected || *expected != after.value) return false;
  return write_value(access, before, before.value).has_value();
}

std::optional<FieldSnapshot> replace_field_text(const FieldAccess& access, const FieldSnapshot& before,
                                                const FieldSnapshot& after, std::string_view old,
                                                std::string_view replacement) {
  if (!check_field(access, after)) return std::nullopt;
  const auto standing = splice(before.value, before.selection, old);
  auto wanted = splice(before.value, before.selection, replacement);
  if (!standing || *standing != after.value || !wanted) return std::nullopt;
  if (auto proven = write_value(access, before, std::move(*wanted))) return proven;
  // Not proven: the old insertion stands again, as the user last saw it.
  (void)access.layer->set_value(*after.element, after.value);
  return std::nullopt;
}

std::optional<std::string> reread_field_value(const FieldAccess& access, const ax::Owned& element,
                                              std::int32_t pid) {
  const auto now = focused_element(access);
  if (!now || now->pid != pid || !same(now->element, element)) return std::nullopt;
  const auto role = text_of(*access.layer, *element, "AXRole");
  if (!role || lower(*role).find("secure") != std::string::npos) return std::nullopt;
  if (*role != "AXTextArea" && *role != "AXTextField") return std::nullopt;
  if (is_secure_field(*access.layer, *element)) return std::nullopt;
  return read_field_attribute(*access.layer, *element, "AXValue");
}

}  // namespace orvane::desktop_dictation::dictation_field
