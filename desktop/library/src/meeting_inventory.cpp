// The library list: the list-mode search's newest notes, each enriched from its own
// file and from whether its space stays out of cloud sync. Listing reads every listed
// note, so one background worker runs at a time and a second request is refused.
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <spdlog/spdlog.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/desktop_main/bounded_inventory.hpp"
#include "orvane/desktop_state/search_records.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::desktop_library::commands {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<bool> INVENTORY_BUSY{false};

namespace {

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

json::Json calendar_association_value(const std::optional<note::markdown::CalendarAssociation>& association) {
  if (!association) return nullptr;
  json::Json out = json::Json::object();
  out["id"] = association->id;
  out["account"] = association->account;
  out["calendar_id"] = association->calendar_id;
  out["start"] = association->start;
  return out;
}

bool private_by_space(const fs::path& path, const InventoryContext& context) {
  const auto key = calendar::meeting_spaces::meeting_key(context.meetings_dir, path);
  if (!key) return false;
  const auto assigned = context.assignments.find(*key);
  if (assigned == context.assignments.end()) return false;
  return std::ranges::find(context.excluded_spaces, assigned->second) != context.excluded_spaces.end();
}

// Who was there and how long it ran: the row's people line and length, which a
// search row shows as the listing's does.
void add_people_and_length(json::Json& item, const CaptureOriginFacts& facts) {
  item["duration"] = json::text_or_null(facts.duration);
  json::Json names = json::Json::array();
  json::Json identities = json::Json::array();
  for (const LibraryAttendee& attendee : facts.attendee_identities) {
    names.push_back(attendee.name);
    json::Json identity = json::Json::object();
    identity["name"] = attendee.name;
    identity["email"] = json::text_or_null(attendee.email);
    identities.push_back(std::move(identity));
  }
  item["attendees"] = std::move(names);
  item["attendee_identities"] = std::move(identities);
}

}  // namespace

std::uint64_t clamp_list_limit(std::optional<std::uint64_t> limit) {
  return std::clamp<std::uint64_t>(limit.value_or(default_list_limit), 1, max_list_limit);
}

std::vector<search::SearchHit> filter_inventory_hits(std::vector<search::SearchHit> hits, std::uint64_t limit,
                                                     bool meetings_only) {
  std::vector<search::SearchHit> kept;
  for (search::SearchHit& hit : hits) {
    if (kept.size() >= limit) break;
    if (hit.content_type == "dictation" || (meetings_only && hit.content_type == "note")) continue;
    kept.push_back(std::move(hit));
  }
  return kept;
}

std::expected<json::Json, LibraryError> library_hits(std::span<const search::SearchHit> hits) {
  auto written = desktop_state::search_records::search_hits_text(hits);
  if (!written) return std::unexpected(LibraryError::HitsNotWritten{written.error().text()});
  json::Json out = json::Json::array();
  for (json::Json& hit : *written) {
    json::Json item = json::Json::object();
    for (auto& [key, value] : hit.items()) {
      if (key == "evidence" && !item.contains("matched_via_alias")) item["matched_via_alias"] = nullptr;
      item[key] = std::move(value);
    }
    if (!item.contains("matched_via_alias")) item["matched_via_alias"] = nullptr;
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<json::Json, LibraryError> search_rows(std::span<const search::SearchHit> hits) {
  auto rows = library_hits(hits);
  if (!rows) return rows;
  for (std::size_t i = 0; i < hits.size(); ++i) add_people_and_length((*rows)[i], read_capture_origin(hits[i].path));
  return rows;
}

std::expected<json::Json, LibraryError> build_library_item(const search::SearchHit& hit,
                                                           const InventoryContext& context) {
  auto written = library_hits(std::span(&hit, 1));
  if (!written) return std::unexpected(LibraryError::ItemNotWritten{written.error().text()});
  json::Json item = std::move((*written)[0]);
  json::Json badges = json::Json::array();
  for (std::string& badge : read_meeting_digest(hit.path, context.preps)) badges.push_back(std::move(badge));
  item["badges"] = std::move(badges);
  const CaptureOriginFacts facts = read_capture_origin(hit.path);
  item["origin"] = facts.origin;
  item["capture_origin"] = json::text_or_null(facts.capture_origin);
  add_people_and_length(item, facts);
  item["private"] = private_by_space(hit.path, context) || facts.restricted;
  item["calendar_association"] = calendar_association_value(read_frontmatter(hit.path));
  return item;
}

std::expected<json::Json, LibraryError> meeting_inventory(const desktop_state::Settings& settings, std::uint64_t limit,
                                                          bool meetings_only,
                                                          std::vector<note::markdown::LeftOut>* left_out) {
  const Clock::time_point start = Clock::now();
  const config::Config config = settings.load();
  InventoryContext context;
  context.preps = prep_slugs(base::data_dir() / "preps");
  context.meetings_dir = config.output_dir;
  const std::int64_t prep_ms = ms_since(start);

  const Clock::time_point search_start = Clock::now();
  auto hits = search::search_with_mode("", config, search::SearchFilters{}, search::SearchMode::Auto, nullptr,
                                       std::nullopt, left_out);
  if (!hits) return std::unexpected(LibraryError::InventoryFailed{std::move(hits.error())});
  const std::int64_t search_ms = ms_since(search_start);

  const Clock::time_point badge_start = Clock::now();
  const std::vector<search::SearchHit> kept = filter_inventory_hits(std::move(*hits), limit, meetings_only);
  if (auto store = calendar::meeting_spaces::load(config.output_dir))
    for (auto& [key, assignment] : store->assignments) context.assignments.emplace(key, assignment.space);
  context.excluded_spaces = cloud::cloud_sync::load_settings(base::data_dir() / "cloud").excluded_spaces;
  json::Json items = json::Json::array();
  for (const search::SearchHit& hit : kept) {
    auto item = build_library_item(hit, context);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  spdlog::debug("meeting inventory phases prep_duration_ms={} search_duration_ms={} badge_duration_ms={} result_count={}",
                prep_ms, search_ms, ms_since(badge_start), kept.size());
  return items;
}

json::Json left_out_rows(const std::vector<note::markdown::LeftOut>& left_out) {
  json::Json out = json::Json::array();
  for (const note::markdown::LeftOut& note : left_out) {
    json::Json item = json::Json::object();
    item["path"] = base::text::to_valid_utf8(note.path.native());
    item["warning"] = base::text::to_valid_utf8(note::markdown::left_out_warning(note));
    item["reason"] = base::text::to_valid_utf8(note::markdown::left_out_reason(note));
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<json::Json, LibraryError> left_out_notes(const desktop_state::Settings& settings) {
  std::vector<note::markdown::LeftOut> named;
  if (auto listed = search_worker("", settings, &named); !listed)
    return std::unexpected(LibraryError::InventoryFailed{std::move(listed.error())});
  return left_out_rows(named);
}

std::expected<json::Json, LibraryError> list_meetings(InventoryWorker worker, desktop_dispatch::TaskRuntime* pool) {
  static desktop_main::commands::BoundedInventory inventory(std::string(inventory_label), INVENTORY_BUSY);
  auto run = [&inventory = inventory, worker = std::move(worker)] { return inventory.run(worker); };
  std::expected<std::expected<json::Json, LibraryError>, desktop_main::commands::InventoryError> checked;
  try {
    checked = pool != nullptr ? pool->blocking(std::move(run)).get() : run();
  } catch (const std::exception& e) {
    // A pool that could not run the worker at all.
    return std::unexpected(LibraryError::InventoryStopped{std::string(inventory_label), e.what()});
  }
  if (!checked) return std::unexpected(LibraryError::InventoryRefused{checked.error().text()});
  return std::move(*checked);
}

}  // namespace orvane::desktop_library::commands
