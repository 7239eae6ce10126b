// The call end over the running program: its cells (the program state's), the two
// notices the capture status shows and the countdown's cancel reads, and the context
// the detection loop's call-end step runs with.
#include "orvane/desktop_call_prompts/call_end.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace call_detect = desktop_call_prompts::call_detect;

desktop_call_prompts::call_detect::CallEndContext call_end_context(const RowServices& services) {
  desktop_call_prompts::call_detect::CallEndContext context;
  context.shell = services.shell;
  context.state = services.app.managed.state;
  if (context.state) context.controls = desktop_call_prompts::call_detect::call_end_controls(*context.state);
  context.notify = [&setup = services.setup](std::string_view title, std::string_view body) {
    if (setup.notify) setup.notify(title, body);
  };
  context.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  // Who holds the microphone is call detection's attribution, joined by its loop.
  return context;
}

CallEndStep call_end_step_service(const RowServices& services, CallEndObserver observe) {
  return [context = call_end_context(services), observe = std::move(observe)](
             const config::CallDetectionConfig& config, capture::call_end::CallEndTracker& tracker) {
    auto step = context;
    if (observe) step.observe_microphone = [&observe, &config] { return observe(config); };
    desktop_call_prompts::call_detect::call_end_step(step, config, tracker);
  };
}

std::function<bool()> countdown_active_service(const RowServices& services) {
  return [state = services.app.managed.state] { return state && state->call_end_countdown_running->load(); };
}

void add_call_end_notices(desktop_recording::commands::CaptureStatusServices& status) {
  status.call_end_notice = [] { return desktop_call_prompts::call_detect::call_end_notice(); };
  status.call_end_countdown = [] { return desktop_call_prompts::call_detect::countdown_notice(); };
}

desktop_recording::commands::CallEndNoticeServices call_end_notice_services(const RowServices& services) {
  desktop_recording::commands::CallEndNoticeServices notices;
  notices.call_end_notice_fresh = [] { return desktop_call_prompts::call_detect::call_end_notice().has_value(); };
  notices.clear_call_end_notice = [] { desktop_call_prompts::call_detect::clear_call_end_notice(); };
  notices.countdown_cancelled_by_user = [state = services.app.managed.state] {
    if (state)
      desktop_call_prompts::call_detect::call_end_controls(*state).set_outcome(
          desktop_call_prompts::call_detect::CountdownOutcome::UserCancelled);
  };
  return notices;
}

}  // namespace orvane::desktop_app
