// Who the user is and what they allow: [consent], [identity], [calendar] with its
// [[calendar.google_accounts]] entries, [vault] and [retention]; the rules of calendar
// sources and selections, the user's aliases, and call applications' auto-record ids.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/schema.hpp"

namespace orvane::config {

enum class ConsentMode { Off, Remind, Require };

template <>
struct schema::EnumForms<ConsentMode> {
  static constexpr std::array<std::string_view, 3> forms = {"off", "remind", "require"};
};

struct ConsentConfig {
  ConsentMode mode = ConsentMode::Remind;
  std::string disclosure_script =
      "Heads up: I'm recording this call with Pellum for my notes. Let me know if you'd rather I didn't.";
  // "verbal_all_parties", "notice_in_invite", ... as the note's consent field names them.
  std::optional<std::string> default_basis;

  bool operator==(const ConsentConfig&) const = default;
  static const schema::Record<ConsentConfig>& toml_schema();
};

struct IdentityConfig {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::vector<std::string> emails;
  std::vector<std::string> aliases;

  // The strings that identify the user in attendee lists and transcripts: `email`,
  // `emails`, then `aliases`, trimmed, without empty ones or repeats (ASCII case ignored).
  std::vector<std::string> all_user_aliases() const;

  bool operator==(const IdentityConfig&) const = default;
  static const schema::Record<IdentityConfig>& toml_schema();
};

struct GoogleCalendarAccount {
  std::string id;
  std::string email;

  static constexpr std::array<std::string_view, 2> required_keys = {"id", "email"};

  bool operator==(const GoogleCalendarAccount&) const = default;
  static const schema::Record<GoogleCalendarAccount>& toml_schema();
};

// A calendar source, named "google" and "macos" in the file (the platform calendar
// keeps the name older files use).
enum class CalendarSource { Google, Macos };

std::string_view calendar_source_name(CalendarSource source);
// The source a stored name stands for, after trimming; names are case-sensitive.
std::optional<CalendarSource> calendar_source_from_name(std::string_view name);

struct CalendarConfig {
  std::string provider;                        // the primary source's name, or empty
  std::vector<std::string> sources;            // source names in preference order
  std::vector<std::string> selection_sources;  // sources the user chose calendars for
  std::vector<GoogleCalendarAccount> google_accounts;
  std::string google_client_id;
  // The calendars shown; absent means all. Google ids contain "::", platform ids do not.
  std::optional<std::vector<std::string>> selected_calendar_ids;
  bool reminder_enabled = true;
  std::int64_t reminder_minutes = 3;
  bool enabled = false;
  bool use_event_title_for_meeting_title = false;
  std::vector<std::string> ignore_title_contains;
  bool require_attendees_or_url = false;
  bool organization_logos = false;

  // The sources in force, without repeats. A primary provider that is not first among
  // the sources wins alone.
  std::vector<CalendarSource> enabled_sources() const;
  // Brings `provider`, `sources`, `selection_sources` and `enabled` to their canonical
  // form; true when any of them changed.
  bool normalize_sources();
  void set_source_enabled(CalendarSource source, bool enable);
  // Makes `source` the only one (none turns calendars off); a selection made for
  // another provider is dropped.
  void set_exclusive_provider(std::optional<CalendarSource> source);
  // Shows exactly the given calendars of the sources in force, or (none) all of them.
  void set_window_selection(std::optional<std::vector<std::string>> ids);
  // Shows the given calendars of one source, or (none) all of that source's calendars,
  // keeping the selection of the other source. Showing all never creates a selection.
  void set_visible_calendars(CalendarSource source, std::optional<std::vector<std::string>> ids);
  // `sources` := the names in order, `provider` := the first, `enabled` := any at all.
  void set_sources(const std::vector<CalendarSource>& list);

  bool operator==(const CalendarConfig&) const = default;
  static const schema::Record<CalendarConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<CalendarConfig> = true;

// Mirroring meeting notes into a folder of the user's notes vault.
struct VaultConfig {
  bool enabled = false;
  std::filesystem::path path;  // empty: no vault configured
  std::string meetings_subdir = "areas/meetings";
  std::string strategy = "auto";  // "symlink", "copy", "direct"; anything else chooses

  bool operator==(const VaultConfig&) const = default;
  static const schema::Record<VaultConfig>& toml_schema();
};

struct RetentionConfig {
  std::uint32_t successful_audio_days = 30;
  std::uint32_t failed_audio_days = 90;
  std::uint32_t restricted_audio_days = 7;
  bool keep_pinned_audio = true;
  bool auto_cleanup = false;
  bool cleanup_on_startup = false;
  std::uint64_t warn_above_gb = 2;

  bool operator==(const RetentionConfig&) const = default;
  static const schema::Record<RetentionConfig>& toml_schema();
};

// The identifier automatic recording knows a call application by ("zoom.us",
// "MSTeams"), from the application's name; none for other applications.
std::optional<std::string_view> auto_record_app_id(std::string_view app_name);

}  // namespace orvane::config
