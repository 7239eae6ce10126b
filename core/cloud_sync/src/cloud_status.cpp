// The account's indicator, the sync activity behind it, and each meeting's cloud state
// from its note, the spaces store and the sync state.
#include "orvane/cloud_sync/cloud_status.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/util/files.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::cloud_sync::cloud_status {
namespace {

namespace fs = std::filesystem;
namespace spaces = calendar::meeting_spaces;
namespace markdown = note::markdown;
using cloud::cloud_sync::CloudSettings;
using cloud::cloud_sync::EntryStatus;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::array<std::string_view, 9> indicator_kinds = {
    "unavailable", "signed_out", "signing_in", "sync_off", "syncing", "pending", "up_to_date", "offline", "error"};
constexpr std::array<std::string_view, 5> state_names = {"synced", "pending", "local_only", "failed", "private"};

bool excluded_space(const spaces::SpacesStore& store, const std::string& key, const CloudSettings& settings) {
  const auto assigned = store.assignments.find(key);
  return assigned != store.assignments.end() &&
         std::ranges::find(settings.excluded_spaces, assigned->second.space) != settings.excluded_spaces.end();
}

std::optional<std::string> space_name(const spaces::SpacesStore& store, const std::string& key) {
  const auto assigned = store.assignments.find(key);
  if (assigned == store.assignments.end()) return std::nullopt;
  const auto named = std::ranges::find(store.spaces, assigned->second.space, &spaces::Space::id);
  if (named == store.spaces.end()) return std::nullopt;
  return named->name;
}

bool memo_or_dictation(const markdown::Frontmatter& fm) {
  return fm.type == markdown::ContentType::Memo || fm.type == markdown::ContentType::Dictation;
}

bool local_only(const markdown::Frontmatter& fm, const CloudSettings& settings) {
  return fm.type == markdown::ContentType::Note && !settings.standalone_notes;
}

bool restricted(const markdown::Frontmatter& fm) { return fm.sensitivity == markdown::Sensitivity::Restricted; }

MeetingCloudState::State from_entry(const cloud::cloud_sync::SyncState& state, const std::string& id,
                                    const std::string& hash) {
  const auto entry = state.entries.find(id);
  if (entry == state.entries.end()) return MeetingCloudState::Pending;
  const bool same = entry->second.hash == hash;
  switch (entry->second.status.kind) {
    case EntryStatus::Synced: return same ? MeetingCloudState::Synced : MeetingCloudState::Pending;
    case EntryStatus::Rejected:
    case EntryStatus::Behind: return same ? MeetingCloudState::Failed : MeetingCloudState::Pending;
    case EntryStatus::Removed: break;
  }
  return MeetingCloudState::Pending;
}

struct Found {
  MeetingCloudState::State state = MeetingCloudState::Pending;
  std::string client_id;
};

// The state of one note and its client id, or none when it gets no entry.
std::optional<Found> state_of(const config::Config& config, const CloudSettings& settings,
                                                 const cloud::cloud_sync::SyncState& state,
                                                 const spaces::SpacesStore& store, const std::string& path) {
  auto text = base::util::read_file(path);
  if (!text) return std::nullopt;
  auto fm = markdown::read_frontmatter(markdown::split_frontmatter(*text).frontmatter);
  if (!fm || memo_or_dictation(*fm)) return std::nullopt;
  auto key = spaces::meeting_key(config.output_dir, path);
  if (!key) return std::nullopt;
  std::string id = client_id(state.device_id, *key);
  if (excluded_space(store, *key, settings) || restricted(*fm)) return Found{MeetingCloudState::Private, id};
  if (local_only(*fm, settings)) return Found{MeetingCloudState::LocalOnly, id};

  // The record is built from the note as the sync pass would read it, so the hash
  // compares like for like; a note that changed into an ineligible one meanwhile is left out.
  auto meeting = search::read_authorized_meeting(path, config, false);
  if (!meeting) return std::nullopt;
  const auto& read = meeting->frontmatter;
  if (memo_or_dictation(read) || local_only(read, settings) || restricted(read) ||
      excluded_space(store, *key, settings))
    return std::nullopt;
  const auto body = markdown::split_frontmatter(meeting->content).body;
  const CloudRecord record = record_from_meeting(id, *meeting, body, space_name(store, *key));
  return Found{from_entry(state, id, record.content_hash()), id};
}

}  // namespace

void Activity::apply(const SyncEvent& event) {
  std::visit(Overloaded{
                 [this](const sync_event::Started& e) {
                   syncing = true;
                   syncing_notes = e.notes;
                 },
                 [this](const sync_event::Finished& e) {
                   syncing = false;
                   last_synced_at = e.at;
                   problem = std::monostate{};
                   pending = e.pending;
                 },
                 [this](const sync_event::Failed& e) {
                   syncing = false;
                   if (e.code == "network.offline") problem = Offline{};
                   else problem = e.code;
                   pending = e.pending;
                 },
                 [this](const sync_event::Reset&) {
                   syncing = false;
                   last_synced_at.reset();
                   problem = std::monostate{};
                   pending = 0;
                 },
             },
             event);
}

Indicator indicator(bool configured, SignIn sign_in, bool sync_enabled, const Activity& activity,
                    const std::optional<std::string>& state_last_synced_at) {
  if (!configured) return {Indicator::Unavailable};
  if (sign_in == SignIn::SignedOut) return {Indicator::SignedOut};
  if (sign_in == SignIn::SigningIn) return {Indicator::SigningIn};
  if (!sync_enabled) return {Indicator::SyncOff};
  if (activity.syncing) return {Indicator::Syncing, activity.syncing_notes};
  if (std::holds_alternative<Offline>(activity.problem)) return {Indicator::Offline, {}, activity.pending};
  if (const auto* code = std::get_if<std::string>(&activity.problem)) return {Indicator::Error, {}, {}, {}, *code};
  if (activity.pending > 0) return {Indicator::Pending, activity.pending};
  if (activity.last_synced_at) return {Indicator::UpToDate, {}, {}, activity.last_synced_at};
  if (state_last_synced_at) return {Indicator::UpToDate, {}, {}, state_last_synced_at};
  return {Indicator::Syncing};
}

nlohmann::json Indicator::to_json() const {
  nlohmann::json out = {{"kind", indicator_kinds[kind]}};
  switch (kind) {
    case Syncing:
      if (notes) out["notes"] = *notes;
      break;
    case Pending: out["notes"] = notes.value_or(0); break;
    case UpToDate: out["at"] = at.value_or(""); break;
    case Offline: out["pending"] = pending.value_or(0); break;
    case Error: out["code"] = code.value_or(""); break;
    default: break;
  }
  return out;
}

nlohmann::json MeetingCloudState::to_json() const {
  nlohmann::json out = {{"state", state_names[state]}};
  if (web_url) out["web_url"] = *web_url;
  return out;
}

std::map<std::string, MeetingCloudState> meeting_states(const config::Config& config, const CloudSettings& settings,
                                                        const cloud::cloud_sync::SyncState& state,
                                                        std::string_view web_base,
                                                        const std::vector<std::string>& paths) {
  std::map<std::string, MeetingCloudState> out;
  if (paths.empty()) return out;
  auto store = spaces::load(config.output_dir);
  if (!store) return out;
  std::string_view base = web_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  for (const auto& path : paths) {
    const auto got = state_of(config, settings, state, *store, path);
    if (!got) {
      out.erase(path);  // the later look wins, even when it finds nothing
      continue;
    }
    MeetingCloudState entry{got->state, std::nullopt};
    // No web address, no link: a link to nowhere would be worse than none.
    if (got->state == MeetingCloudState::Synced && !base.empty())
      entry.web_url = fmt::format("{}/#/meeting/{}", base, got->client_id);
    out.insert_or_assign(path, std::move(entry));
  }
  return out;
}

}  // namespace orvane::cloud_sync::cloud_status
