// The texts of the call and meeting prompts' errors.
#include "orvane/desktop_call_prompts/call_prompt_error.hpp"

namespace orvane::desktop_call_prompts::call_prompt {

std::string CallPromptError::text() const {
  struct Visitor {
    std::string operator()(const Settings& e) const { return e.error.message(); }
    std::string operator()(const AutomaticOff&) const { return "Automatic recording is off for this app."; }
    std::string operator()(const ConsentFirst&) const {
      return "Confirm recording consent in Pellum to start this call.";
    }
    std::string operator()(const NoNativeCapture&) const { return "Native call capture is unavailable."; }
    std::string operator()(const CaptureUnavailable& e) const { return e.reason; }
    std::string operator()(const Refused& e) const { return e.sentence; }
    std::string operator()(const NoCallStart&) const { return "The call recording start is not set."; }
    std::string operator()(const Recording& e) const { return e.error.text(); }
    std::string operator()(const PromptGone&) const { return "This detected call is no longer current."; }
    std::string operator()(const NotStarted& e) const {
      return e.error.detail.empty() ? e.error.message : e.error.detail;
    }
    std::string operator()(const UnknownAction&) const { return "Unknown reminder action."; }
    std::string operator()(const ReminderGone&) const { return "This reminder is no longer current."; }
    std::string operator()(const NoLink&) const { return "This meeting has no link."; }
    std::string operator()(const NoLinkOpener&) const { return "The reminder's link opener is not set."; }
    std::string operator()(const LinkNotOpened& e) const { return e.reason; }
    std::string operator()(const NoReminderStart&) const { return "The reminder's recording start is not set."; }
    std::string operator()(const WindowNotClosed& e) const { return e.error.text(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::desktop_call_prompts::call_prompt
