#include "orvane/dictation/selection_replace.hpp"

#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/dictation/accessibility_field.hpp"
#include "orvane/dictation/clipboard_lease.hpp"
#include "orvane/dictation/text_rule.hpp"

namespace orvane::dictation::command_rewrite::selection {
namespace {

constexpr std::string_view browsers[] = {"org.gnome.Epiphany", "Google-chrome", "Brave-browser",
                                         "firefox",            "Microsoft-edge", "Vivaldi-stable"};

const std::string destination_changed = "The destination changed; nothing inserted. Read the selection again.";

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar s = base::text::decode(text, at);
    const char32_t c = s.valid ? s.value : 0xFFFD;
    if (c > 0xFFFF) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    at += s.size;
  }
  return out;
}

// Units as UTF-8; none when they cut a surrogate pair.
std::optional<std::string> from_utf16(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    base::text::append_utf8(out, c);
  }
  return out;
}

void sleep_fully(std::chrono::milliseconds span) {
  timespec left{0, static_cast<long>(span.count()) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool same_text(ax::Accessibility& layer, const ax::Element& field, std::string_view name, std::string_view want) {
  auto now = read_text_attribute(layer, field, name);
  return now && *now == want;
}

struct Edit {
  SelectionHost& host;
  std::string_view bundle_id;
  std::string_view text;
  std::string_view expected_selection;
  std::string_view selection_id;
  const std::vector<std::string>& approved;
  const std::atomic<bool>& cancelled;
};

std::expected<InsertionReport, RewriteError> edit(const Edit& e) {
  ax::Accessibility& layer = *e.host.accessibility;
  const std::optional<ax::Frontmost> front = layer.frontmost();
  if (!front) return rewrite_error("No focused application");
  if (!front->bundle_id || front->bundle_id->empty())
    return rewrite_error("Application has no stable identifier");
  const std::string name = front->name.value_or("");
  if (*front->bundle_id != e.bundle_id && !base::text::equals_ignore_ascii_case(name, e.bundle_id))
    return rewrite_error(destination_changed);
  if (auto ok = check_writing_destination(*front->bundle_id, e.approved); !ok) return std::unexpected(ok.error());
  if (front->pid < 1) return rewrite_error("Invalid target process");
  if (auto ok = check_own_window(front->pid, "insert text into"); !ok) return std::unexpected(ok.error());

  auto app = open_application(layer, front->pid);
  if (!app) return std::unexpected(app.error());
  auto focus = read_focus(layer, **app);
  if (!focus) return std::unexpected(focus.error());
  const ax::Owned& window = focus->window;
  const ax::Owned& field = focus->field;

  auto role = read_text_attribute(layer, *field, "AXRole");
  if (!role) return std::unexpected(role.error());
  auto subrole = read_text_attribute(layer, *field, "AXSubrole");
  if (!subrole && *role != "AXTextArea")
    return rewrite_error("Cannot verify the focused field is not secure; nothing inserted.");
  if ((*role != "AXTextField" && *role != "AXTextArea") || (subrole && *subrole == "AXSecureTextField"))
    return rewrite_error("The focused control is not an ordinary editable text field. Nothing inserted.");
  if (auto ok = check_not_secure(layer, *field); !ok) return std::unexpected(ok.error());
  if (auto ok = check_enabled(layer, *field); !ok) return std::unexpected(ok.error());

  auto selected = read_text_attribute(layer, *field, "AXSelectedText");
  if (!selected) return std::unexpected(selected.error());
  if (*selected != e.expected_selection) return rewrite_error(destination_changed);
  auto value = read_text_attribute(layer, *field, "AXValue");
  if (!value) return std::unexpected(value.error());
  auto range = read_selected_range(layer, *field);
  if (!range) return std::unexpected(range.error());

  const CurrentField current{front->pid, window.get(), field.get(), *range, *value};
  if (auto ok = take_reference(e.selection_id, current, e.host.now()); !ok) return std::unexpected(ok.error());
  // From here the selection identity is used up.
  auto expected_value = value_after_replacement(*value, *range, *selected, e.text);
  if (!expected_value) return std::unexpected(expected_value.error());

  const bool paste = std::ranges::find(browsers, std::string_view(*front->bundle_id)) != std::end(browsers);
  std::optional<clipboard_lease::Lease> lease;
  if (paste) {
    if (e.host.board == nullptr) return rewrite_error(std::string(replace_unavailable));
    auto begun = clipboard_lease::Lease::begin(*e.host.board, e.text);
    if (!begun) return std::unexpected(begun.error());
    lease.emplace(std::move(*begun));
  } else {
    auto settable = layer.is_settable(*field, "AXSelectedText");
    if (!settable || !*settable) {
      return rewrite_error(
          "This editor does not support guarded text insertion. Nothing changed; offer to copy the draft instead.");
    }
  }

  // The last look before acting: everything as it was when the reference was taken.
  auto focus_now = read_focus(layer, **app);
  if (!focus_now) return std::unexpected(focus_now.error());
  if (auto ok = check_not_secure(layer, *focus_now->field); !ok) return std::unexpected(ok.error());
  const std::optional<ax::Frontmost> front_now = layer.frontmost();
  // The same window, not only the same program: another of its windows is another place.
  if (!front_now || front_now->pid != front->pid || front_now->window != front->window)
    return rewrite_error(destination_changed);
  if (!focus_now->same_as(*focus)) return rewrite_error(destination_changed);
  auto value_now = read_text_attribute(layer, *field, "AXValue");
  if (!value_now) return std::unexpected(value_now.error());
  auto range_now = read_selected_range(layer, *field);
  if (!range_now) return std::unexpected(range_now.error());
  auto selected_now = read_text_attribute(layer, *field, "AXSelectedText");
  if (!selected_now) return std::unexpected(selected_now.error());
  if (*value_now != *value || *range_now != *range || *selected_now != *selected)
    return rewrite_error(destination_changed);
  if (lease && e.host.board->change_count() != lease->change_count()) return rewrite_error(destination_changed);

  if (e.cancelled.load()) return rewrite_error("Rewrite cancelled; nothing inserted.");
  if (auto ok = check_not_secure(layer, *field); !ok) return std::unexpected(ok.error());

  // The one act. One request with the whole expected value: a delete followed by an
  // insert could leave the text deleted.
  if (paste) {
    if (const int code = layer.post_paste(front->window, ax::PasteKeys::control_v); code != 0)
      return rewrite_error(destination_changed);
  } else if (const int code = layer.set_value(*field, *expected_value); code != 0) {
    return rewrite_error(
        fmt::format("The app refused insertion ({}); no automatic retry. Offer to copy instead.", code));
  }

  InsertionReport report;
  report.inserted = verify_readback(layer, *field, *expected_value);
  report.app = name;
  report.bundle_id = *front->bundle_id;
  report.characters = base::text::count_chars(e.text);
  if (lease) report.clipboard_restored = lease->restore();
  return report;
}

}  // namespace

std::span<const std::string_view> paste_destinations() { return browsers; }

std::string_view InsertionReport::note() const {
  return inserted ? "Text insertion verified. No Return, Send or Submit action was performed. The app may autosave or "
                    "sync."
                  : "The edit was requested but readback did not confirm it. Do not retry automatically; ask the user "
                    "to check.";
}

nlohmann::json InsertionReport::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["inserted"] = inserted;
  out["request_sent"] = true;
  out["app"] = app;
  out["bundle_id"] = bundle_id;
  out["characters"] = characters;
  out["replaced_selection"] = true;
  out["submitted"] = false;
  out["clipboard_restored"] = clipboard_restored ? nlohmann::json(*clipboard_restored) : nlohmann::json(nullptr);
  out["note"] = note();
  return out;
}

std::expected<std::string, RewriteError> value_after_replacement(std::string_view value, ax::Range range,
                                                                 std::string_view selected,
                                                                 std::string_view replacement) {
  const std::u16string units = to_utf16(value);
  if (range.location < 0) return rewrite_error("Invalid selection range");
  if (range.length < 0) return rewrite_error("Invalid selection length");
  const auto size = static_cast<std::int64_t>(units.size());
  if (range.location > size || range.length > size - range.location)
    return rewrite_error("Selection range changed");
  const std::u16string_view all(units);
  const auto start = static_cast<std::size_t>(range.location);
  const auto end = start + static_cast<std::size_t>(range.length);
  const std::optional<std::string> middle = from_utf16(all.substr(start, end - start));
  if (!middle) return rewrite_error("Selection splits a character");
  if (*middle != selected) return rewrite_error("Selection and text disagree; nothing inserted.");
  std::optional<std::string> out = from_utf16(all.substr(0, start));
  if (!out) return rewrite_error("Caret splits a character");
  const std::optional<std::string> after = from_utf16(all.substr(end));
  if (!after) return rewrite_error("Selection splits a character");
  *out += replacement;
  *out += *after;
  if (auto ok = validate_text(*out); !ok) return std::unexpected(ok.error());
  return std::move(*out);
}

bool verify_readback(ax::Accessibility& layer, const ax::Element& field, std::string_view expected) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!check_not_secure(layer, field)) continue;
    if (same_text(layer, field, "AXValue", expected)) return true;
    if (attempt + 1 < 20) sleep_fully(std::chrono::milliseconds(50));
  }
  return false;
}

std::expected<InsertionReport, RewriteError> replace_selection(SelectionHost& host, std::string_view bundle_id,
                                                               std::string_view text,
                                                               std::string_view expected_selection,
                                                               std::string_view selection_id,
                                                               const std::vector<std::string>& approved,
                                                               const std::atomic<bool>& cancelled) {
  if (auto ok = validate_text(text); !ok) return std::unexpected(ok.error());
  if (auto ok = validate_text(expected_selection); !ok) return std::unexpected(ok.error());
  if (host.accessibility == nullptr || !host.accessibility->supported())
    return rewrite_error(std::string(replace_unavailable));
  if (!host.accessibility->trusted())
    return rewrite_error("Accessibility permission is required for text insertion. Nothing changed.");
  const Edit e{host, bundle_id, text, expected_selection, selection_id, approved, cancelled};
  return run_guarded("selection_insert", "AXSelectedText insert", [&] { return edit(e); });
}

}  // namespace orvane::dictation::command_rewrite::selection
