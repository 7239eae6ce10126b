// The cross-meeting reports: open action items, the intents notes record, a person's
// profile, conflicting decisions with stale commitments, and research on one topic.
// Each reads the meetings folder live as one authorized corpus operation and keeps
// nothing between calls: what a note contributes is taken from it as the operation's
// first scan reads it, and combined in path order. The `*_over` forms compute a report
// from notes handed to them in path order.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/intent_kind.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/report_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::search {

// One allowlisted note as the operation re-read it: its path and whole text.
struct ReportNote {
  const std::filesystem::path& path;
  std::string_view text;
};
using ReportNoteVisitor = std::function<void(const ReportNote&)>;
// Hands every note to the visitor in ascending path order; a failed re-read ends the
// walk with its error, and the report with it.
using ReportNoteFeed = std::function<std::expected<void, SearchError>(const ReportNoteVisitor&)>;

// Lays the user's own speaker confirmations over a note's speaker map before its labels
// are resolved: (note path, note text, the map to change). None by default. The
// operations call it on the scan's reader threads, several notes at once.
using SpeakerOverlay = std::function<void(const std::filesystem::path&, std::string_view,
                                          std::vector<note::markdown::SpeakerAttribution>&)>;

// Where the operations take each note from: the text their first scan read (the way
// they run), or a second read of every note after the scan, one by one, which they did
// before and which stays so that tests and benches can set the two side by side.
// Thread-local, like the corpus ceilings.
enum class ReportReading { FirstScan, Reread };
ReportReading& report_reading();

// Items whose status is exactly "open", newest meeting first; with an assignee, those
// whose lowercased assignee contains it lowercased. A missing folder gives none.
std::expected<std::vector<OpenActionItem>, SearchError> find_open_actions(const config::Config& config,
                                                                          std::optional<std::string_view> assignee,
                                                                          bool include_restricted);
std::expected<std::vector<OpenActionItem>, SearchError> open_actions_over(const ReportNoteFeed& feed,
                                                                          std::optional<std::string_view> assignee,
                                                                          bool include_restricted);

// Every intent of the kept notes whose text (with the meeting's title) contains the
// query, newest first, with speaker labels resolved to names. `left_out` (if given)
// gets the number of notes that could not be read and were left out.
std::expected<std::vector<IntentReference>, SearchError> search_intents(std::string_view query, const config::Config& config,
                                                                        const SearchFilters& filters,
                                                                        const SpeakerOverlay& overlay = {},
                                                                        std::uint64_t* left_out = nullptr);
std::expected<std::vector<IntentReference>, SearchError> intents_over(const ReportNoteFeed& feed,
                                                                      std::string_view query,
                                                                      const SearchFilters& filters,
                                                                      const SpeakerOverlay& overlay = {});

// Restricted notes never count.
std::expected<PersonProfile, SearchError> person_profile(const config::Config& config, std::string_view name,
                                                         const SpeakerOverlay& overlay = {});
std::expected<PersonProfile, SearchError> profile_over(const ReportNoteFeed& feed, std::string_view name,
                                                       const SpeakerOverlay& overlay = {});

// Restricted notes never count. `now` fixes the ages of open items.
std::expected<ConsistencyReport, SearchError> consistency_report(const config::Config& config,
                                                                 std::optional<std::string_view> owner,
                                                                 std::int64_t stale_after_days,
                                                                 const SpeakerOverlay& overlay = {});
std::expected<ConsistencyReport, SearchError> consistency_over(const ReportNoteFeed& feed,
                                                               std::optional<std::string_view> owner,
                                                               std::int64_t stale_after_days,
                                                               std::chrono::system_clock::time_point now,
                                                               const SpeakerOverlay& overlay = {});

std::expected<ResearchContext, SearchError> cross_meeting_research(std::string_view query, const config::Config& config,
                                                                   const SearchFilters& filters,
                                                                   const SpeakerOverlay& overlay = {});
std::expected<ResearchContext, SearchError> research_over(const ReportNoteFeed& feed, std::string_view query,
                                                          const SearchFilters& filters,
                                                          const SpeakerOverlay& overlay = {});

}  // namespace orvane::search
