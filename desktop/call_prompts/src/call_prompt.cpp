// The call prompt's state: offers, their sessions and the 30-second rule, retiring and
// withdrawing, the handled meeting keys and the small slots beside the prompt.
#include "orvane/desktop_call_prompts/call_prompt.hpp"

#include "orvane/config/call_apps.hpp"
#include "orvane/desktop_call_prompts/meeting_reminders.hpp"

namespace orvane::desktop_call_prompts::call_detect {

using desktop_state::Guarded;

namespace {

using namespace std::chrono_literals;

// A call that drops out of detection for less than this comes back as the same session;
// one that was recorded does not: the call the recording took is over.
constexpr auto same_session_within = 30s;

Guarded<std::optional<std::string>>& prompt_app_slot() {
  static Guarded<std::optional<std::string>> slot;
  return slot;
}

bool generic_app(const std::string& process) {
  if (process == "teams-web" || process == "google-meet") return false;
  return config::call_apps::known_call_app(process) == nullptr;
}

PromptClock::time_point now_of(const PromptHost& host) { return host.now ? host.now() : PromptClock::now(); }

bool reminder_took(const std::optional<std::string>& key) {
  return key && process_handled_rooms().contains(*key);
}

bool view_changed(const CallPromptView& before, const CallPromptView& after) {
  return before.session_id != after.session_id || before.app_name != after.app_name ||
         before.visible != after.visible;
}

}  // namespace

bool PromptHost::recording_or_starting() const {
  if (state == nullptr) return false;
  return (state->recording_active && state->recording_active->load()) ||
         (state->recording_starting && state->recording_starting->load());
}

Guarded<CallPromptState>& process_call_prompt() {
  static Guarded<CallPromptState> state;
  return state;
}

const json::Record<CallConsentRequest>& CallConsentRequest::json_record() {
  using R = CallConsentRequest;
  static const json::Record<R> r{"CallConsentRequest",
                                 {
                                     json::required("requestId", &R::request_id),
                                     json::required("disclosure", &R::disclosure),
                                     json::required("intent", &R::intent),
                                     json::required("source", &R::source),
                                     json::required("allowDegraded", &R::allow_degraded),
                                     json::required("calendarEvent", &R::calendar_event),
                                     json::optional("title", &R::title),
                                 }};
  return r;
}

const json::Record<CallPromptView>& CallPromptView::json_record() {
  using R = CallPromptView;
  static const json::Record<R> r{"CallPromptView",
                                 {
                                     json::required("revision", &R::revision),
                                     json::required("sessionId", &R::session_id),
                                     json::required("appName", &R::app_name),
                                     json::required("processName", &R::process_name),
                                     json::required("generic", &R::generic),
                                     json::required("ignorable", &R::ignorable),
                                     json::optional("eventTitle", &R::event_title),
                                     json::required("visible", &R::visible),
                                 }};
  return r;
}

CallPromptView prompt_view(const CallPromptState& state) {
  CallPromptView view;
  view.revision = state.revision;
  if (!state.prompt) return view;
  const CallPrompt& prompt = *state.prompt;
  view.session_id = std::to_string(state.session_id);
  view.app_name = prompt.app_name;
  view.process_name = prompt.process_name;
  view.generic = generic_app(prompt.process_name);
  view.ignorable = true;
  if (prompt.calendar_event) view.event_title = prompt.calendar_event->title;
  view.visible = state.offered && !state.dismissed && !state.start_request && !state.pending_confirmation;
  return view;
}

bool offer_call_prompt(const PromptHost& host, CallPrompt offer, bool suppress) {
  const auto now = now_of(host);
  // Read before the prompt lock: no two of these locks are ever held together.
  const bool reminded = reminder_took(offer.meeting_key);
  const bool changed = host.prompts->with([&](CallPromptState& s) {
    bool replace = true;
    if (s.prompt && s.prompt->process_name == offer.process_name) {
      const bool other_meeting =
          s.prompt->meeting_key && offer.meeting_key && *s.prompt->meeting_key != *offer.meeting_key;
      replace = other_meeting || (s.hidden_since && (s.recorded || now - *s.hidden_since >= same_session_within));
    }
    const bool key_handled = offer.meeting_key && (reminded || s.handled_keys.contains(*offer.meeting_key));
    const CallPromptView before = prompt_view(s);
    if (replace) {
      saturating_increment(s.session_counter);
      s.prompt = std::move(offer);
      s.session_id = s.session_counter;
      s.start_requested = false;
      s.recorded = false;
      s.dismissed = suppress || key_handled;
    } else {
      CallPrompt& current = *s.prompt;
      current.app_name = std::move(offer.app_name);
      if (!current.meeting_key) current.meeting_key = std::move(offer.meeting_key);
      if (!current.calendar_event) current.calendar_event = std::move(offer.calendar_event);
      s.dismissed = s.dismissed || suppress || key_handled;
    }
    s.offered = true;
    s.hidden_since.reset();
    if (!view_changed(before, prompt_view(s))) return false;
    s.bump();
    return true;
  });
  if (changed) call_prompt::emit_prompt_state(host);
  return call_prompt::prompt_state(host).visible;
}

void retire_call_prompt(const PromptHost& host) {
  const bool changed = host.prompts->with([](CallPromptState& s) {
    if (s.prompt && s.prompt->meeting_key) s.handled_keys.insert(*s.prompt->meeting_key);
    const bool dropped = std::exchange(s.pending_confirmation, std::nullopt).has_value();
    bool newly_dismissed = false;
    if (s.prompt) {
      s.start_requested = false;
      s.recorded = true;
      newly_dismissed = !std::exchange(s.dismissed, true);
    }
    if (!newly_dismissed && !dropped) return false;
    s.bump();
    return true;
  });
  if (changed)
    call_prompt::emit_prompt_state(host);
  else
    call_prompt::schedule_prompt_window(host);
}

void withdraw_call_prompt(const PromptHost& host, bool clear) {
  const auto now = now_of(host);
  const bool changed = host.prompts->with([&](CallPromptState& s) {
    const CallPromptView before = prompt_view(s);
    if (clear) {
      s.prompt.reset();
      s.offered = false;
      s.hidden_since.reset();
    } else if (s.prompt) {
      s.offered = false;
      if (!s.hidden_since) s.hidden_since = now;
    }
    const CallPromptView after = prompt_view(s);
    if (before.visible == after.visible && before.session_id == after.session_id) return false;
    s.bump();
    return true;
  });
  if (changed) call_prompt::emit_prompt_state(host);
}

bool PromptHost::key_handled(std::string_view key) const {
  if (process_handled_rooms().contains(key)) return true;
  return prompts->with([key](const CallPromptState& s) { return s.handled_keys.contains(key); });
}

bool prompt_key_handled(std::string_view key) { return PromptHost{}.key_handled(key); }

void remember_handled_key(std::string key) {
  process_call_prompt().with([&key](CallPromptState& s) { s.handled_keys.insert(std::move(key)); });
}

std::optional<std::string> prompt_process_name() {
  return process_call_prompt().with([](const CallPromptState& s) -> std::optional<std::string> {
    if (!s.prompt || s.prompt->process_name.empty()) return std::nullopt;
    return s.prompt->process_name;
  });
}

std::optional<std::pair<std::string, std::string>> prompt_app_names() {
  return process_call_prompt().with([](const CallPromptState& s) -> std::optional<std::pair<std::string, std::string>> {
    if (!s.prompt || s.prompt->process_name.empty()) return std::nullopt;
    return std::pair{s.prompt->process_name, s.prompt->app_name};
  });
}

void set_prompt_app(std::optional<std::string> app) { prompt_app_slot().set(std::move(app)); }

std::optional<std::string> take_prompt_app() {
  return prompt_app_slot().with([](std::optional<std::string>& app) { return std::exchange(app, std::nullopt); });
}

}  // namespace orvane::desktop_call_prompts::call_detect
