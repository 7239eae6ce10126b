#include "orvane/dictation/accessibility_field.hpp"

#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::command_rewrite::selection {
namespace {

std::string unavailable(std::string_view name, int code) {
  return fmt::format("Accessibility attribute {} unavailable ({})", name, code);
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    units += scalar.valid && scalar.value > 0xFFFF ? 2 : 1;
    at += scalar.size;
  }
  return units;
}

// The decoding error of the first byte sequence that is not UTF-8, worded as the
// standard decoder words it.
std::optional<std::string> utf8_error(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    if (!scalar.valid) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const bool starts_sequence = lead >= 0xC2 && lead <= 0xF4;
      if (starts_sequence && at + scalar.size == text.size() && scalar.size < 4) {
        std::size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (scalar.size < need) return fmt::format("incomplete utf-8 byte sequence from index {}", at);
      }
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", scalar.size, at);
    }
    at += scalar.size;
  }
  return std::nullopt;
}

}  // namespace

std::expected<ax::Value, RewriteError> copy_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                      std::string_view name) {
  auto value = layer.copy_attribute(element, name);
  if (!value) {
    if (value.error() == ax::no_value) return rewrite_error("Accessibility returned no value");
    return rewrite_error(unavailable(name, value.error()));
  }
  if (const auto* owned = std::get_if<ax::Owned>(&*value); owned != nullptr && *owned == nullptr)
    return rewrite_error("Accessibility returned no value");
  return std::move(*value);
}

std::expected<ax::Owned, RewriteError> read_element_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                              std::string_view name) {
  auto value = copy_attribute(layer, element, name);
  if (!value) return std::unexpected(std::move(value.error()));
  auto* owned = std::get_if<ax::Owned>(&*value);
  if (owned == nullptr) return rewrite_error("Unexpected Accessibility element type");
  return std::move(*owned);
}

namespace {

std::expected<ax::Owned, FocusFailure> element_code(ax::Accessibility& layer, const ax::Element& element,
                                                    std::string_view name) {
  auto value = layer.copy_attribute(element, name);
  if (!value) return std::unexpected(FocusFailure{name, value.error()});
  auto* owned = std::get_if<ax::Owned>(&*value);
  if (owned == nullptr) return std::unexpected(FocusFailure{name, 0});
  if (*owned == nullptr) return std::unexpected(FocusFailure{name, ax::no_value});
  return std::move(*owned);
}

}  // namespace

std::expected<Focus, FocusFailure> read_focus_codes(ax::Accessibility& layer, const ax::Element& app) {
  auto window = element_code(layer, app, "AXFocusedWindow");
  if (!window) return std::unexpected(window.error());
  auto field = element_code(layer, app, "AXFocusedUIElement");
  if (!field) return std::unexpected(field.error());
  return Focus{std::move(*window), std::move(*field)};
}

std::expected<Focus, RewriteError> read_focus(ax::Accessibility& layer, const ax::Element& app) {
  auto focus = read_focus_codes(layer, app);
  if (focus) return std::move(*focus);
  const FocusFailure& failure = focus.error();
  if (failure.code == ax::no_value) return rewrite_error("Accessibility returned no value");
  if (failure.code == 0) return rewrite_error("Unexpected Accessibility element type");
  return rewrite_error(unavailable(failure.attribute, failure.code));
}

std::expected<std::string, RewriteError> read_text_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                             std::string_view name) {
  auto value = copy_attribute(layer, element, name);
  if (!value) return std::unexpected(std::move(value.error()));
  auto* text = std::get_if<std::string>(&*value);
  if (text == nullptr) return rewrite_error("Accessibility value is not text");
  if (utf16_units(*text) > max_text_units)
    return rewrite_error("Selected text exceeds the sharing budget");
  // The text arrives as UTF-8, so there is no conversion buffer to size: a zero byte is
  // where a C string would have ended it.
  if (text->find('\0') != std::string::npos) return rewrite_error("Unterminated Accessibility text");
  if (text->size() > max_text_bytes) return rewrite_error("Selected text exceeds 16384 bytes");
  if (auto error = utf8_error(*text)) return rewrite_error(std::move(*error));
  return std::move(*text);
}

std::expected<ax::Range, RewriteError> read_selected_range(ax::Accessibility& layer, const ax::Element& element) {
  auto value = copy_attribute(layer, element, "AXSelectedTextRange");
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* range = std::get_if<ax::Range>(&*value);
  if (range == nullptr) return rewrite_error("The editor does not expose a stable selection range.");
  return *range;
}

std::expected<void, RewriteError> check_not_secure(ax::Accessibility& layer, const ax::Element& element) {
  auto role = read_text_attribute(layer, element, "AXRole");
  if (!role) return std::unexpected(std::move(role.error()));
  auto subrole = read_text_attribute(layer, element, "AXSubrole");
  if (!subrole && *role != "AXTextArea")
    return rewrite_error("Cannot verify the field is not secure; nothing read or changed.");
  if (*role == "AXSecureTextField" || (subrole && *subrole == "AXSecureTextField"))
    return rewrite_error("Secure fields are not shared or edited.");
  auto protection = layer.copy_attribute(element, "AXProtectedContent");
  if (!protection) {
    if (protection.error() == ax::attribute_unsupported) return {};
    return rewrite_error("Cannot verify protected content; nothing read or changed.");
  }
  const auto* flag = std::get_if<bool>(&*protection);
  if (flag == nullptr || *flag) return rewrite_error("Protected fields are not shared or edited.");
  return {};
}

std::expected<void, RewriteError> check_enabled(ax::Accessibility& layer, const ax::Element& element) {
  auto enabled = layer.copy_attribute(element, "AXEnabled");
  if (!enabled) {
    if (enabled.error() == ax::attribute_unsupported) return {};
    if (enabled.error() == ax::no_value) return rewrite_error("Accessibility returned no value");
    return rewrite_error(fmt::format("Cannot check editor enabled state ({})", enabled.error()));
  }
  const auto* flag = std::get_if<bool>(&*enabled);
  if (flag == nullptr || !*flag) return rewrite_error("The focused text field is disabled.");
  return {};
}

std::expected<void, RewriteError> check_writing_destination(std::string_view bundle_id,
                                                            const std::vector<std::string>& approved) {
  std::string lowered(bundle_id);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool allowed = false;
  for (const std::string& entry : approved) allowed = allowed || entry == bundle_id;
  for (const std::string_view term : blocked_terms) allowed = allowed && lowered.find(term) == std::string::npos;
  if (!allowed) {
    return rewrite_error(
        "That app is not an approved writing destination; nothing inserted. Terminal and agent consoles are not "
        "supported.");
  }
  return {};
}

std::expected<ax::Owned, RewriteError> open_application(ax::Accessibility& layer, std::int32_t pid) {
  auto app = layer.application(pid);
  if (!app || *app == nullptr) return rewrite_error("Accessibility returned no value");
  return std::move(*app);
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::expected<void, RewriteError> check_own_window(std::int32_t pid, std::string_view action) {
  if (pid == ::getpid() && !on_main_thread()) {
    return rewrite_error(fmt::format(
        "Pellum cannot {} its own window from a background task; nothing was read or changed.", action));
  }
  return {};
}

}  // namespace orvane::dictation::command_rewrite::selection
