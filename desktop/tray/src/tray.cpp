// The tray's model: activities and their texts, the entries and their handles, the
// menu with the calendar section, and the process-wide values the refreshes share.
#include "orvane/desktop_tray/tray.hpp"

#include <algorithm>

#include "orvane/base/i18n.hpp"

namespace orvane::desktop_tray {

using desktop_state::Guarded;
using desktop_state::Shell;
using desktop_state::TrayMenuEntry;

namespace {

bool on(const desktop_state::Flag& flag) { return flag && flag->load(); }

struct ActivityRow {
  std::string_view name;
  std::string_view source;
  std::string_view stop_text;
  std::string_view status;
};

constexpr std::array<ActivityRow, 7> activity_rows{{
    {"Idle", "idle", "Stop Recording", "Pellum"},
    {"Recording", "recording", "Stop Recording", "Pellum · Recording…"},
    {"Stopping", "stopping", "Stopping…", "Pellum · Saving your audio…"},
    {"Live", "live-transcript", "Stop Live Transcript", "Pellum · Transcribing…"},
    {"Dictation", "dictation", "Stop Dictation", "Pellum · Dictating…"},
    {"Copilot", "copilot", "Stop Coach", "Pellum · Listening…"},
    {"Voice", "voice", "Close Voice", "Pellum · Voice session…"},
}};

const ActivityRow& row(TrayActivity activity) { return activity_rows[static_cast<std::size_t>(activity)]; }

constexpr std::array<std::string_view, tray_entry_count> entry_ids{
    "record",     "quick-thought",        "stop",         "coach-toggle",        "open",
    "sensitive",  "mic-mute-toggle",      "note",         "copy-last-dictation", "paste-last-dictation",
    "reprocess-last-dictation", "assistant", "list",      "paste-summary",       "paste-transcript",
    "screen-share-toggle", "check-for-updates", "quit"};

// Separators are disabled entries of ten box-drawing characters, untranslated.
constexpr std::string_view separator_text = "──────────";

TrayMenuEntry separator(std::string id) {
  return {std::move(id), std::string(separator_text), false, {}};
}

// The fourteen entries of the menu, top to bottom: an entry or a separator's id. The
// sensitive meeting's and the assistant's (which the popover offers where a click on
// the icon opens it) sit here on Linux, where the popover has no row for them.
struct MenuSlot {
  std::optional<TrayEntry> entry;
  std::string_view separator;
};
const std::array<MenuSlot, 14> menu_slots{{
    {TrayEntry::open, {}},
    {std::nullopt, "sep0"},
    {TrayEntry::record, {}},
    {TrayEntry::stop, {}},
    {TrayEntry::sensitive, {}},
    {std::nullopt, "sep1"},
    {TrayEntry::note, {}},
    {TrayEntry::assistant, {}},
    {TrayEntry::paste_summary, {}},
    {TrayEntry::list, {}},
    {std::nullopt, "sep2"},
    {TrayEntry::screen_share_toggle, {}},
    {TrayEntry::check_for_updates, {}},
    {TrayEntry::quit, {}},
}};

}  // namespace

std::string_view tray_activity_name(TrayActivity activity) { return row(activity).name; }
std::string_view tray_activity_source(TrayActivity activity) { return row(activity).source; }
std::string_view tray_stop_text(TrayActivity activity) { return row(activity).stop_text; }
std::string_view tray_status_text(TrayActivity activity) { return row(activity).status; }

bool tray_activity_active(TrayActivity activity) {
  return activity != TrayActivity::Idle && activity != TrayActivity::Stopping;
}

TrayActivity tray_activity_of(CaptureActivity capture, const desktop_state::AppState* state) {
  if (state == nullptr) return TrayActivity::Idle;
  if (capture == CaptureActivity::recording) return TrayActivity::Recording;
  if (capture == CaptureActivity::stopping) return TrayActivity::Stopping;
  if (on(state->live_transcript_active)) return TrayActivity::Live;
  if (on(state->dictation_active)) return TrayActivity::Dictation;
  if (on(state->voice_session_active)) return TrayActivity::Voice;
  if (on(state->coach_active)) return TrayActivity::Copilot;
  return TrayActivity::Idle;
}

bool tray_coach_checked(const desktop_state::AppState* state) { return state != nullptr && on(state->coach_active); }

std::string_view tray_entry_id(TrayEntry entry) { return entry_ids[static_cast<std::size_t>(entry)]; }

std::optional<CalendarEntryAction> calendar_entry_action(std::string_view id) {
  constexpr std::string_view prefix = "calendar-";
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = id.substr(prefix.size());
  for (const CalendarEntryAction& action : calendar_entry_actions)
    if (rest.size() > action.word.size() && rest.starts_with(action.word) && rest[action.word.size()] == '-')
      return action;
  return std::nullopt;
}

std::optional<TrayEntry> tray_entry_of(std::string_view id) {
  const auto at = std::find(entry_ids.begin(), entry_ids.end(), id);
  if (at == entry_ids.end()) return std::nullopt;
  return static_cast<TrayEntry>(at - entry_ids.begin());
}

std::string_view coach_entry_text(bool checked) { return checked ? "Coach ✓" : "Coach"; }

std::string_view mic_mute_entry_text(bool muted) {
  return muted ? "Mute My Mic (Recording Only) ✓" : "Mute My Mic (Recording Only)";
}

std::string_view screen_share_entry_text(bool hidden, bool platform_can_hide) {
  if (!platform_can_hide) return "Hide from Screen Sharing (not available on Linux)";
  return hidden ? "Hide from Screen Sharing ✓" : "Hide from Screen Sharing";
}

TrayMenuHandles::TrayMenuHandles(ShellAccess shell, std::array<TrayEntryState, tray_entry_count> entries,
                                 bool popover_entry)
    : shell_(std::move(shell)), popover_entry_(popover_entry), entries_(std::move(entries)) {}

void TrayMenuHandles::set_text(TrayEntry entry, std::string_view text) {
  TrayEntryState now;
  {
    const std::lock_guard lock(mutex_);
    auto& state = entries_[static_cast<std::size_t>(entry)];
    state.text = std::string(text);
    now = state;
  }
  push(entry, now);
}

void TrayMenuHandles::set_enabled(TrayEntry entry, bool enabled) {
  TrayEntryState now;
  std::vector<TrayMenuEntry> calendar;
  {
    const std::lock_guard lock(mutex_);
    auto& state = entries_[static_cast<std::size_t>(entry)];
    const bool changed = state.enabled != enabled;
    state.enabled = enabled;
    now = state;
    if (entry == TrayEntry::record && changed) calendar = shown_calendar();
  }
  push(entry, now);
  // The meetings' recording entries follow Start Recording.
  Shell* shell = !calendar.empty() && shell_ ? shell_() : nullptr;
  if (shell == nullptr) return;
  const auto follow = [&](const auto& self, const std::vector<TrayMenuEntry>& entries) -> void {
    for (const TrayMenuEntry& e : entries) {
      if (const auto action = calendar_entry_action(e.id); action && action->records)
        (void)shell->set_tray_entry(tray_id, e.id, e.text, e.enabled);
      self(self, e.submenu);
    }
  };
  follow(follow, calendar);
}

TrayEntryState TrayMenuHandles::entry(TrayEntry entry) const {
  const std::lock_guard lock(mutex_);
  return entries_[static_cast<std::size_t>(entry)];
}

// Only the entries of the menu reach the shell; the others live here for the popover's
// functions and the handler.
void TrayMenuHandles::push(TrayEntry entry, const TrayEntryState& state) const {
  const auto shown = [entry](const MenuSlot& slot) { return slot.entry == entry; };
  if (std::none_of(menu_slots.begin(), menu_slots.end(), shown)) return;
  Shell* shell = shell_ ? shell_() : nullptr;
  if (shell != nullptr) (void)shell->set_tray_entry(tray_id, tray_entry_id(entry), state.text, state.enabled);
}

void TrayMenuHandles::set_calendar_section(std::vector<TrayMenuEntry> entries) {
  std::vector<TrayMenuEntry> shown;
  {
    const std::lock_guard lock(mutex_);
    calendar_ = std::move(entries);
  }
  shown = menu();
  Shell* shell = shell_ ? shell_() : nullptr;
  if (shell != nullptr) (void)shell->set_tray_menu(tray_id, shown);
}

void TrayMenuHandles::retitle_calendar_entry(std::size_t index, std::string_view text) {
  TrayMenuEntry entry;
  {
    const std::lock_guard lock(mutex_);
    if (index >= calendar_.size()) return;
    calendar_[index].text = std::string(text);
    entry = calendar_[index];
  }
  Shell* shell = shell_ ? shell_() : nullptr;
  if (shell != nullptr) (void)shell->set_tray_entry(tray_id, entry.id, entry.text, entry.enabled);
}

std::vector<TrayMenuEntry> TrayMenuHandles::shown_calendar() const {
  const bool starts = entries_[static_cast<std::size_t>(TrayEntry::record)].enabled;
  const auto shown = [starts](const auto& self, std::vector<TrayMenuEntry> entries) -> std::vector<TrayMenuEntry> {
    for (TrayMenuEntry& e : entries) {
      if (const auto action = calendar_entry_action(e.id); action && action->records) e.enabled = e.enabled && starts;
      e.submenu = self(self, std::move(e.submenu));
    }
    return entries;
  };
  return shown(shown, calendar_);
}

std::vector<TrayMenuEntry> TrayMenuHandles::menu() const {
  const std::lock_guard lock(mutex_);
  const auto entry = [&](TrayEntry e) {
    const auto& state = entries_[static_cast<std::size_t>(e)];
    return TrayMenuEntry{std::string(tray_entry_id(e)), state.text, state.enabled, {}};
  };
  std::vector<TrayMenuEntry> menu;
  for (const MenuSlot& slot : menu_slots) {
    if (slot.entry) {
      menu.push_back(entry(*slot.entry));
    } else {
      menu.push_back(separator(std::string(slot.separator)));
    }
    // The console's and the popover's entries (Linux) below `open`; the calendar
    // section below `sep0`.
    if (slot.entry == TrayEntry::open)
      menu.push_back({std::string(tray_console_entry), std::string(base::i18n::tr("Open Console")), true, {}});
    if (slot.entry == TrayEntry::open && popover_entry_)
      menu.push_back({std::string(tray_popover_entry), std::string(base::i18n::tr("Open Popover")), true, {}});
    if (slot.separator == "sep0") {
      const std::vector<TrayMenuEntry> calendar = shown_calendar();
      menu.insert(menu.end(), calendar.begin(), calendar.end());
    }
  }
  return menu;
}

Guarded<std::optional<std::string>>& tray_label() {
  static Guarded<std::optional<std::string>> value;
  return value;
}

Guarded<std::optional<std::string>>& tray_next_meeting_title() {
  static Guarded<std::optional<std::string>> value;
  return value;
}

Guarded<std::optional<TrayActivity>>& last_logged_tray_activity() {
  static Guarded<std::optional<TrayActivity>> value;
  return value;
}

Guarded<std::shared_ptr<TrayMenuHandles>>& tray_menu_handles() {
  static Guarded<std::shared_ptr<TrayMenuHandles>> value;
  return value;
}

void set_tray_entry_text(std::string_view id, std::string_view text) {
  const auto entry = tray_entry_of(id);
  if (const auto handles = tray_menu_handles().get(); handles && entry) handles->set_text(*entry, text);
}

void set_tray_entry_enabled(std::string_view id, bool enabled) {
  const auto entry = tray_entry_of(id);
  if (const auto handles = tray_menu_handles().get(); handles && entry) handles->set_enabled(*entry, enabled);
}

}  // namespace orvane::desktop_tray
