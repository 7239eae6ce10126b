// The library's list and search: the facts each listed note's file gives (badges,
// origin, attendees, duration, calendar link), the newest notes as the library list
// shows them, one background listing at a time, and the search field's hits.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/search/hits.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::commands {

// ---- Reading one note file: never fails, a damaged note gives the empty result ----

struct LibraryAttendee {
  std::string name;
  std::optional<std::string> email;  // lower case
  bool operator==(const LibraryAttendee&) const = default;
};

struct CaptureOriginFacts {
  std::string origin = "pellum";
  std::vector<LibraryAttendee> attendee_identities;
  std::optional<std::string> duration;
  std::optional<std::string> capture_origin;
  bool restricted = false;
  bool operator==(const CaptureOriginFacts&) const = default;
};

using PrepSlugs = std::set<std::string>;

// The trimmed text lower-cased when it reads as an address: an "@" that is not first, a
// "." after it, no white space.
std::optional<std::string> normalized_email(std::string_view text);
// The slugs of the `*.prep.md` notes in `preps_dir`, lower case; empty when unreadable.
PrepSlugs prep_slugs(const std::filesystem::path& preps_dir);
// The note's length as a row or the meeting view shows it: the front matter's
// `duration` as written when it reads as some time; none for one that names no time
// ("0s", which a note with no recording carries, "unknown", blanks).
std::optional<std::string> shown_duration(std::string_view written);
CaptureOriginFacts read_capture_origin(const std::filesystem::path& path);
// "prepped", "recorded", "debriefed", each at most once, in that order; "recorded" only
// for a note Pellum captured (an imported one holds a transcript it did not record).
std::vector<std::string> read_meeting_digest(const std::filesystem::path& path, const PrepSlugs& preps);
std::optional<note::markdown::CalendarAssociation> read_frontmatter(const std::filesystem::path& path);

// ---- The inventory ----

inline constexpr std::string_view inventory_label = "Meeting inventory";
inline constexpr std::uint64_t default_list_limit = 20;
inline constexpr std::uint64_t max_list_limit = 100;

// Set while an inventory worker runs; clear at start-up.
extern std::atomic<bool> INVENTORY_BUSY;

// 0 becomes 1, above 100 becomes 100, none 20.
std::uint64_t clamp_list_limit(std::optional<std::uint64_t> limit);
// List order kept; dictations never, notes not with `meetings_only`; the first `limit`.
std::vector<search::SearchHit> filter_inventory_hits(std::vector<search::SearchHit> hits, std::uint64_t limit,
                                                     bool meetings_only);

// The hits as the library's answers carry them: the search's own form, with
// `matched_via_alias` null when the hit has none; or why a hit cannot be written.
std::expected<json::Json, LibraryError> library_hits(std::span<const search::SearchHit> hits);
// The search field's rows: the hits as above, each with its note's `duration`,
// `attendees` and `attendee_identities` as the listing gives them.
std::expected<json::Json, LibraryError> search_rows(std::span<const search::SearchHit> hits);

// What an item reads beside its hit: the prep slugs, the meetings folder, the spaces'
// assignments (meeting key to space id) and the spaces kept out of cloud sync.
struct InventoryContext {
  PrepSlugs preps;
  std::filesystem::path meetings_dir;
  std::map<std::string, std::string> assignments;
  std::vector<std::string> excluded_spaces;
};
std::expected<json::Json, LibraryError> build_library_item(const search::SearchHit& hit,
                                                           const InventoryContext& context);

// The worker's body: the list-mode search over the settings, the
// hits filtered and each enriched from its file, as one array; `left_out` (if given)
// gets the files the listing left out as no note.
std::expected<json::Json, LibraryError> meeting_inventory(const desktop_state::Settings& settings,
                                                          std::uint64_t limit, bool meetings_only,
                                                          std::vector<note::markdown::LeftOut>* left_out = nullptr);

// The command's body: refuses while another listing runs, else runs `worker` on the
// pool (on this thread without one); the flag is cleared however the worker ends.
using InventoryWorker = std::function<std::expected<json::Json, LibraryError>()>;
std::expected<json::Json, LibraryError> list_meetings(InventoryWorker worker, desktop_dispatch::TaskRuntime* pool);

// The files of the meetings folder a listing left out as no note, each with the
// listing's own sentence for it (what is wrong, the way to repair it and the command
// that removes it) and that sentence after its path: [{path, warning, reason}], in path
// order.
json::Json left_out_rows(const std::vector<note::markdown::LeftOut>& left_out);
// The same of a listing made for it, when no listing of the library named them yet.
std::expected<json::Json, LibraryError> left_out_notes(const desktop_state::Settings& settings);

// ---- The search field ----

// The hits of `query` (blank lists the library) under the configuration at
// the settings, read leniently, or the search's error text; a blank query's listing
// names the files it left out in `left_out` (if given).
std::expected<std::vector<search::SearchHit>, SearchError> search_worker(
    std::string_view query, const desktop_state::Settings& settings,
    std::vector<note::markdown::LeftOut>* left_out = nullptr);

}  // namespace orvane::desktop_library::commands

namespace orvane::desktop_library {

struct MeetingLibraryRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool reads the notes (without one, the task's own
  // worker reads them).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_list_meetings, cmd_library_left_out, cmd_search, cmd_get_meeting_detail. The files
// the last listing (of either list) left out are what cmd_library_left_out answers, so
// naming them costs no second listing.
void bind_meeting_library_rows(desktop_dispatch::Rows& rows, const MeetingLibraryRowServices& services);

}  // namespace orvane::desktop_library
