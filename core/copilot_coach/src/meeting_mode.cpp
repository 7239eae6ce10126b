#include "orvane/copilot_coach/meeting_mode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/platform/desktop_session.hpp"

namespace orvane::copilot_coach {

std::string_view mode_text(copilot::MeetingMode mode) { return json::enum_form(mode); }

std::string ModeError::text() const {
  const auto& unsupported = std::get<Unsupported>(value);
  return fmt::format("unsupported copilot mode '{}'; use {}", unsupported.word,
                     fmt::join(json::EnumForms<copilot::MeetingMode>::forms, ", "));
}

std::expected<copilot::MeetingMode, ModeError> parse_meeting_mode(std::string_view text) {
  const std::string word = base::text::ascii_lower(base::text::trim_white_space(base::text::to_valid_utf8(text)));
  if (word.empty()) return copilot::MeetingMode::Generic;
  if (word == "difficult_conversation") return copilot::MeetingMode::DifficultConversation;
  const auto& forms = json::EnumForms<copilot::MeetingMode>::forms;
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i] == word) return static_cast<copilot::MeetingMode>(i);
  return std::unexpected(ModeError::Unsupported{word});
}

CopilotDesktop this_desktop() {
  auto d = platform::desktop_context::describe_desktop();
  // The platform layer describes only kinds 2 and 3; nothing here may claim more.
  return {std::move(d.desktop), std::move(d.window_manager), std::max<std::uint8_t>(d.kind, 2)};
}

const json::Record<CopilotWindowCapabilities>& CopilotWindowCapabilities::json_record() {
  using C = CopilotWindowCapabilities;
  static const json::Record<C> r{"CopilotWindowCapabilities",
                                 {
                                     json::required("non_focusing", &C::non_focusing),
                                     json::required("always_on_top", &C::always_on_top),
                                     json::required("content_protected", &C::content_protected),
                                 }};
  return r;
}

const json::Record<CopilotWindowContract>& CopilotWindowContract::json_record() {
  using C = CopilotWindowContract;
  static const json::Record<C> r{"CopilotWindowContract",
                                 {
                                     json::required("decision", &C::decision),
                                     json::required("capabilities", &C::capabilities),
                                     json::optional("warning", &C::warning, json::Write::unless_empty),
                                 }};
  return r;
}

CopilotWindowContract evaluate_copilot_window_contract(const CopilotDesktop& desktop, bool hide_from_screen_share) {
  using enum WindowCapability;
  if (desktop.kind <= 1)
    return {WindowDecision::Show, {Honored, Honored, hide_from_screen_share ? Honored : Unavailable}, std::nullopt};
  CopilotWindowContract contract{WindowDecision::WarnBeforeShow, {BestEffort, BestEffort, Unavailable}, {}};
  if (desktop.kind >= 3) {
    contract.warning =
        "Pellum cannot verify the coaching overlay's focus, always-on-top, or screen-share protection on this "
        "desktop. Confirm that you want to show it.";
    return contract;
  }
  const std::string wm = desktop.window_manager.value_or("your window manager");
  const std::string name = desktop.desktop.value_or("unknown");
  contract.warning =
      hide_from_screen_share
          ? fmt::format("Pellum cannot keep the coaching overlay out of screen sharing on {} ({}). Your window "
                        "manager also controls whether it stays above the meeting without taking focus. Hide the "
                        "overlay while sharing, or confirm that you want to show it anyway.",
                        wm, name)
          : fmt::format("On {} ({}), the window manager controls whether coaching stays above the meeting without "
                        "taking focus. Confirm that you want to show the overlay.",
                        wm, name);
  return contract;
}

CopilotWindowContract this_desktop_window_contract(bool hide_from_screen_share) {
  return evaluate_copilot_window_contract(this_desktop(), hide_from_screen_share);
}

}  // namespace orvane::copilot_coach
