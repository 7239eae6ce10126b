// The call prompt: the one offer to record a call that call detection or a meeting
// room in the browser puts before the user, its session and revision, the meeting keys
// already dealt with, the confirmation waiting for the user, the floating window that
// shows it without taking the focus, and the commands the prompt page answers with.
// One lock guards the whole state; events and window work always follow its release.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/desktop_call_prompts/call_prompt_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_call_prompts::call_detect {

using PromptClock = std::chrono::steady_clock;

// One offer. `process_name` is the call app's id ("zoom.us", "google-meet"); the
// meeting key is a room's "{kind}:{id}".
struct CallPrompt {
  std::string app_name;
  std::string process_name;
  std::optional<std::string> meeting_key;
  std::optional<calendar::CalendarEvent> calendar_event;
};

// A call recording confirmation waiting for the user, as `cmd_call_prompt_pending_consent`
// answers it.
struct CallConsentRequest {
  std::string request_id;
  std::string disclosure{};
  std::string intent = "call";
  std::string source = "call_detect";
  bool allow_degraded = false;
  json::Json calendar_event{};  // null without one
  std::optional<std::string> title{};

  static const json::Record<CallConsentRequest>& json_record();
  bool operator==(const CallConsentRequest&) const = default;
};

inline void saturating_increment(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// One per process (`process_call_prompt`), behind one lock.
struct CallPromptState {
  std::optional<CallPrompt> prompt;
  std::optional<PromptClock::time_point> hidden_since;  // hidden while still current
  std::uint64_t session_id = 0;
  bool dismissed = false;        // dismissed, started, recorded, or its key handled before
  bool start_requested = false;  // Record was chosen and the recording does not run yet
  bool recorded = false;         // a recording took this session: once its call goes, it is over
  bool offered = false;
  std::optional<std::string> start_request;  // the id of a start under way
  std::optional<CallConsentRequest> pending_confirmation;
  std::uint64_t revision = 0;
  std::uint64_t session_counter = 0;
  std::uint64_t start_counter = 0;
  // Meeting keys dismissed, started or recorded; kept for the life of the process.
  std::set<std::string, std::less<>> handled_keys;

  void bump() { saturating_increment(revision); }
  // The current offer's session as the page names it: its id in decimal.
  bool is_session(std::string_view id) const { return prompt && std::to_string(session_id) == id; }
};
desktop_state::Guarded<CallPromptState>& process_call_prompt();

// The `call:prompt` payload and the prompt commands' answer.
struct CallPromptView {
  std::uint64_t revision = 0;
  std::string session_id;  // empty without an offer
  std::string app_name;
  std::string process_name;
  bool generic = false;  // an app the call catalogue does not know
  bool ignorable = false;
  std::optional<std::string> event_title;
  bool visible = false;

  static const json::Record<CallPromptView>& json_record();
  bool operator==(const CallPromptView&) const = default;
};
// Pure: the caller holds the lock.
CallPromptView prompt_view(const CallPromptState& state);

// What the prompt reaches beyond its state. Each member may be unset: no shell means no
// events and no window; no application state means no recording flags to respect.
struct PromptHost {
  desktop_state::Guarded<CallPromptState>* prompts = &process_call_prompt();
  std::function<desktop_state::Shell*()> shell{};
  std::shared_ptr<const desktop_state::AppState> state{};
  std::shared_ptr<const desktop_state::Settings> settings{};  // unset: the settings file
  std::function<PromptClock::time_point()> now{};             // unset: the monotonic clock

  // The settings file's reader: the one handed in, else one over the settings file.
  std::shared_ptr<const desktop_state::Settings> settings_file() const {
    return settings ? settings : desktop_state::Settings::program();
  }

  desktop_state::Shell* running_shell() const { return shell ? shell() : nullptr; }
  // A recording runs or starts in this application.
  bool recording_or_starting() const;
  // `key` was dismissed, started or recorded here, or a meeting reminder dealt with it.
  bool key_handled(std::string_view key) const;
};

// Offers `prompt` (suppressed: it comes up dismissed). The same app's offer within 30 s
// of a hide, with no other meeting key, refreshes the shown session, unless a recording
// took that session: its call went, so this is the next call. Otherwise a new session
// starts. Answers whether the prompt is now visible.
bool offer_call_prompt(const PromptHost& host, CallPrompt prompt, bool suppress);
// A recording runs or starts: the offer is dealt with, its key handled, a waiting
// confirmation dropped. The window update is queued even when nothing changed.
void retire_call_prompt(const PromptHost& host);
// Hides the offer (`clear` false) or removes it (`clear` true).
void withdraw_call_prompt(const PromptHost& host, bool clear);

// Whether `key` was dismissed, started or recorded here, or a meeting reminder already
// dealt with its room.
bool prompt_key_handled(std::string_view key);
void remember_handled_key(std::string key);
// The offer's process name, and its app name, when there is an offer with a process.
std::optional<std::string> prompt_process_name();
std::optional<std::pair<std::string, std::string>> prompt_app_names();

// The app the user started a recording from in the prompt, read once by the recording
// session.
void set_prompt_app(std::optional<std::string> app);
std::optional<std::string> take_prompt_app();

}  // namespace orvane::desktop_call_prompts::call_detect

namespace orvane::desktop_call_prompts::call_prompt {

using call_detect::CallPromptState;
using call_detect::CallPromptView;
using call_detect::PromptHost;

inline constexpr std::string_view window_label = "call-prompt";

// The view under the lock.
CallPromptView prompt_state(const PromptHost& host);
// Sends the view as `call:prompt` (a refused send is ignored), then queues the window
// update.
void emit_prompt_state(const PromptHost& host);
// Queues `update_prompt_window` on the main thread; nothing without a shell.
void schedule_prompt_window(const PromptHost& host);
// On the main thread: hides the window unless the view is visible and nothing records
// or starts; shows it if it exists (never focused, never moved); else builds it.
void update_prompt_window(const PromptHost& host);

// "call-prompt": 428 x 208 near the right edge of `monitor` (the main window's, else the
// primary), vertically centred; at (1020, 346) without one. Floating: never focused,
// above other windows, on every workspace, out of the taskbar.
desktop_state::WindowSpec prompt_window_spec(std::optional<desktop_state::MonitorArea> monitor,
                                             bool hide_from_screen_share);

// Under the caller's lock: marks the current, offered session `session_id` dismissed
// and its meeting key handled, or fails: the prompt is gone.
std::expected<void, CallPromptError> dismiss_current_prompt(CallPromptState& state, std::string_view session_id);

// A room offer's calendar event, kept by the offer of the same meeting key when it has
// none yet.
void attach_calendar_event(const PromptHost& host, std::string_view meeting_key, calendar::CalendarEvent event);

// The commands. Ready retires the prompt first while a recording runs or starts.
CallPromptView cmd_call_prompt_ready(const PromptHost& host);
std::expected<CallPromptView, CallPromptError> cmd_call_prompt_dismiss(const PromptHost& host,
                                                                       std::string_view session_id);
// Adds the app to `call_detection.ignored_apps` (strict load, change, save: a file that
// does not load is left as it is), unless it is listed in any case or spacing.
std::expected<CallPromptView, UserError> cmd_call_prompt_ignore_app(const PromptHost& host,
                                                                    std::string_view session_id);
void cmd_call_prompt_ack_consent(const PromptHost& host, std::string_view request_id);
std::optional<call_detect::CallConsentRequest> cmd_call_prompt_pending_consent(const PromptHost& host);

}  // namespace orvane::desktop_call_prompts::call_prompt

namespace orvane::desktop_call_prompts {

// cmd_call_prompt_ready, _dismiss, _ignore_app, _ack_consent and _pending_consent over
// the process's prompt, with the program's shell and the registered application state.
void bind_call_prompt_rows(desktop_dispatch::Rows& rows, std::function<desktop_state::Shell*()> shell);

}  // namespace orvane::desktop_call_prompts
