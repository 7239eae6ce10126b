#include "orvane/desktop_dictation/accessibility_access.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <thread>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dictation/target_checks.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::TargetContext;

namespace {

namespace ax = platform::accessibility;

constexpr std::size_t excerpt_chars = 120;
constexpr std::chrono::milliseconds own_field_retry{60};
constexpr std::chrono::milliseconds activation_poll{20};

}  // namespace

std::string detail_excerpt(std::string_view label, std::string_view text) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < excerpt_chars; ++chars)
    end += base::text::decode(text, end).size;
  return fmt::format("{}: {}", label, base::text::to_valid_utf8(text.substr(0, end)));
}

std::pair<bool, std::int32_t> frontmost_check(platform::desktop_context::WindowProbe& probe) {
  const auto front = probe.frontmost_app();
  if (!front || front->pid < 1 || front->pid == ::getpid()) return {true, 0};
  return {false, front->pid};
}

std::optional<TargetContext> target_identity(
    platform::desktop_context::WindowProbe& probe) {
  auto front = probe.frontmost_app();
  if (!front) return std::nullopt;
  TargetContext target;
  target.app_name = std::move(front->name);
  target.bundle_id = std::move(front->bundle_id);
  if (front->pid > 0) target.process_id = front->pid;
  target.window = front->window;
  return target;
}

std::expected<void, InsertionError> focus_target_app(platform::desktop_context::WindowProbe& probe,
                                                     const TargetContext& target,
                                                     std::chrono::milliseconds wait) {
  if (target.window == 0)
    return std::unexpected(InsertionError::Message{"No target window was captured before dictation."});
  if (!probe.activate(target.window))
    return std::unexpected(InsertionError::Message{"Could not ask the window manager for the captured window."});
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto front = probe.frontmost_app();
    if (front && front->window == target.window) return {};
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(
          InsertionError::Message{"The window manager did not bring the captured window to the front."});
    std::this_thread::sleep_for(activation_poll);
  }
}

std::expected<void, InsertionError> focus_captured_app(platform::desktop_context::WindowProbe& probe,
                                                       const TargetContext& target) {
  if (auto focused = focus_target_app(probe, target); !focused) {
    spdlog::warn("could not focus the captured app: {}", focused.error().text());
    return std::unexpected(InsertionError::Message{
        "Could not switch back to the app you were using. Copy the dictation and paste it there."});
  }
  return {};
}

std::expected<bool, InsertionError> self_target_field_check_with_retry(const OwnFieldCheck& check) {
  if (auto first = check(); first && *first) return true;
  std::this_thread::sleep_for(own_field_retry);
  return check();
}

std::expected<void, InsertionError> paste_into_target_process(
    ax::Accessibility& layer, platform::desktop_context::WindowProbe& probe,
    const std::optional<TargetContext>& target, ax::PasteKeys keys) {
  if (!target || !target->process_id || *target->process_id < 1 || target->window == 0)
    return std::unexpected(InsertionError::Message{"No captured target process; dictation remains on the clipboard."});
  if (!layer.trusted() || !layer.can_post_events()) {
    return std::unexpected(
        InsertionError::Message{"Turn on your desktop's accessibility support for Pellum before pasting. Dictation "
                                "remains on the clipboard."});
  }
  if (auto same = check_paste_target(target, target_identity(probe)); !same) return same;
  switch (layer.post_paste(target->window, keys)) {
    case 0:
      return {};
    case ax::invalid_element:
      return std::unexpected(InsertionError::AppChanged{});
    case ax::cannot_complete:
      return std::unexpected(InsertionError::Message{
          "Could not type the paste shortcut (a key may still be held down); dictation remains on the clipboard."});
    default:
      return std::unexpected(
          InsertionError::Message{"Could not post the paste shortcut; dictation remains on the clipboard."});
  }
}

std::expected<void, InsertionError> paste_pending_into_target(
    ax::Accessibility& layer, platform::desktop_context::WindowProbe& probe,
    const TargetContext& target, const OwnFieldCheck& own_field, ax::PasteKeys keys) {
  if (target.process_id == ::getpid()) {
    if (auto message = no_text_field_message(self_target_field_check_with_retry(own_field)))
      return std::unexpected(InsertionError::Message{std::move(*message)});
  }
  return paste_into_target_process(layer, probe, target, keys);
}

}  // namespace orvane::desktop_dictation::text_insertion
