#include "orvane/config/account_sections.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<ConsentConfig>& ConsentConfig::toml_schema() {
  using R = ConsentConfig;
  static const schema::Record<R> record{
      "ConsentConfig",
      {
          field("mode", &R::mode),
          field("disclosure_script", &R::disclosure_script),
          field("default_basis", &R::default_basis),
      }};
  return record;
}

const schema::Record<IdentityConfig>& IdentityConfig::toml_schema() {
  using R = IdentityConfig;
  static const schema::Record<R> record{
      "IdentityConfig",
      {
          field("name", &R::name),
          field("email", &R::email),
          field("emails", &R::emails),
          field("aliases", &R::aliases),
      }};
  return record;
}

const schema::Record<GoogleCalendarAccount>& GoogleCalendarAccount::toml_schema() {
  using R = GoogleCalendarAccount;
  static const schema::Record<R> record{
      "GoogleCalendarAccount",
      {
          field("id", &R::id),
          field("email", &R::email),
      }};
  return record;
}

const schema::Record<CalendarConfig>& CalendarConfig::toml_schema() {
  using R = CalendarConfig;
  static const schema::Record<R> record{
      "CalendarConfig",
      {
          field("provider", &R::provider),
          field("sources", &R::sources),
          field("selection_sources", &R::selection_sources),
          field("google_accounts", &R::google_accounts),
          field("google_client_id", &R::google_client_id),
          field("selected_calendar_ids", &R::selected_calendar_ids),
          field("reminder_enabled", &R::reminder_enabled),
          field("reminder_minutes", &R::reminder_minutes),
          field("enabled", &R::enabled),
          field("use_event_title_for_meeting_title", &R::use_event_title_for_meeting_title),
          field("ignore_title_contains", &R::ignore_title_contains),
          field("require_attendees_or_url", &R::require_attendees_or_url),
          field("organization_logos", &R::organization_logos),
      }};
  return record;
}

const schema::Record<VaultConfig>& VaultConfig::toml_schema() {
  using R = VaultConfig;
  static const schema::Record<R> record{
      "VaultConfig",
      {
          field("enabled", &R::enabled),
          field("path", &R::path),
          field("meetings_subdir", &R::meetings_subdir),
          field("strategy", &R::strategy),
      }};
  return record;
}

const schema::Record<RetentionConfig>& RetentionConfig::toml_schema() {
  using R = RetentionConfig;
  static const schema::Record<R> record{
      "RetentionConfig",
      {
          field("successful_audio_days", &R::successful_audio_days),
          field("failed_audio_days", &R::failed_audio_days),
          field("restricted_audio_days", &R::restricted_audio_days),
          field("keep_pinned_audio", &R::keep_pinned_audio),
          field("auto_cleanup", &R::auto_cleanup),
          field("cleanup_on_startup", &R::cleanup_on_startup),
          field("warn_above_gb", &R::warn_above_gb),
      }};
  return record;
}

// ---- Identity ------------------------------------------------------------------------

std::vector<std::string> IdentityConfig::all_user_aliases() const {
  std::vector<std::string> out;
  std::set<std::string> taken;
  auto take = [&](std::string_view candidate) {
    std::string_view trimmed = base::text::trim(candidate);
    if (trimmed.empty() || !taken.insert(base::text::ascii_lower(trimmed)).second) return;
    out.emplace_back(trimmed);
  };
  if (email) take(*email);
  for (const auto& e : emails) take(e);
  for (const auto& a : aliases) take(a);
  return out;
}

// ---- Calendar sources and selections -------------------------------------------------

std::string_view calendar_source_name(CalendarSource source) {
  return source == CalendarSource::Google ? "google" : "macos";
}

std::optional<CalendarSource> calendar_source_from_name(std::string_view name) {
  name = base::text::trim(name);
  if (name == "google") return CalendarSource::Google;
  if (name == "macos") return CalendarSource::Macos;
  return std::nullopt;
}

namespace {

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Google calendar ids carry the account ("account::calendar"); platform ids do not.
bool belongs_to(CalendarSource source, std::string_view id) {
  bool google_id = id.find("::") != std::string_view::npos;
  return source == CalendarSource::Google ? google_id : !google_id;
}

}  // namespace

std::vector<CalendarSource> CalendarConfig::enabled_sources() const {
  if (!enabled) return {};
  std::vector<CalendarSource> listed;
  for (const auto& name : sources) {
    auto source = calendar_source_from_name(name);
    if (source && !contains(listed, *source)) listed.push_back(*source);
  }
  auto primary = calendar_source_from_name(provider);
  if (!primary) return listed;
  if (!listed.empty() && listed.front() == *primary) return listed;
  return {*primary};
}

void CalendarConfig::set_sources(const std::vector<CalendarSource>& list) {
  sources.clear();
  for (auto source : list) sources.emplace_back(calendar_source_name(source));
  provider = list.empty() ? std::string() : std::string(calendar_source_name(list.front()));
  enabled = !list.empty();
}

bool CalendarConfig::normalize_sources() {
  auto before = std::make_tuple(provider, sources, selection_sources, enabled);
  // A selection stored before selections were kept per source belongs to the primary.
  if (selected_calendar_ids && selection_sources.empty()) {
    if (auto primary = calendar_source_from_name(provider))
      selection_sources = {std::string(calendar_source_name(*primary))};
  }
  if (enabled) set_sources(enabled_sources());
  return before != std::tie(provider, sources, selection_sources, enabled);
}

void CalendarConfig::set_source_enabled(CalendarSource source, bool enable) {
  normalize_sources();
  auto list = enabled_sources();
  if (enable && !contains(list, source)) list.push_back(source);
  if (!enable) std::erase(list, source);
  set_sources(list);
}

void CalendarConfig::set_exclusive_provider(std::optional<CalendarSource> source) {
  normalize_sources();
  std::string_view name = source ? calendar_source_name(*source) : std::string_view();
  if (provider != name) {
    selected_calendar_ids.reset();
    selection_sources.clear();
  }
  set_sources(source ? std::vector<CalendarSource>{*source} : std::vector<CalendarSource>{});
}

void CalendarConfig::set_window_selection(std::optional<std::vector<std::string>> ids) {
  normalize_sources();
  if (!ids) {
    if (!selected_calendar_ids) return;
    selection_sources.clear();
    selected_calendar_ids.reset();
    return;
  }
  if (selected_calendar_ids == ids) return;
  selection_sources.clear();
  for (auto source : enabled_sources()) selection_sources.emplace_back(calendar_source_name(source));
  selected_calendar_ids = std::move(ids);
}

void CalendarConfig::set_visible_calendars(CalendarSource source, std::optional<std::vector<std::string>> ids) {
  normalize_sources();
  // What remains of the selection belongs to the other source.
  std::vector<std::string> selection = selected_calendar_ids.value_or(std::vector<std::string>{});
  std::erase_if(selection, [&](const std::string& id) { return belongs_to(source, id); });
  std::string name(calendar_source_name(source));
  if (ids) {
    for (const auto& id : *ids) {
      if (belongs_to(source, id) && !contains(selection, id)) selection.push_back(id);
    }
    if (!contains(selection_sources, name)) selection_sources.push_back(name);
    // Present even when empty: no calendar of this source is shown.
    selected_calendar_ids = std::move(selection);
    return;
  }
  std::erase(selection_sources, name);
  // An absent selection stays absent: made present and empty, it would hide every
  // calendar of the sources still listed.
  if (selection_sources.empty())
    selected_calendar_ids.reset();
  else if (selected_calendar_ids)
    selected_calendar_ids = std::move(selection);
}

// ---- Call applications -----------------------------------------------------------------

std::optional<std::string_view> auto_record_app_id(std::string_view app_name) {
  std::string name = base::text::ascii_lower(app_name);
  if (name == "zoom.us") return "zoom.us";
  if (name == "msteams" || name == "microsoft teams" || name == "microsoft teams (work or school)") return "MSTeams";
  return std::nullopt;
}

}  // namespace orvane::config
