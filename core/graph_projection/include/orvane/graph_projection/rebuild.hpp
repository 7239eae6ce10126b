// The rebuild of the memory-only projection: one captured snapshot of the eligible
// notes and the user's corrections becomes the rows of the projection database in one
// transaction, every name, row and text charged to the run's budgets. Nothing here
// touches a file. The rules it is made of (how a meeting's people are gathered, how a
// display name is chosen, when a commitment is stale, what a topic is) are declared
// below so the queries and the tests meet the same rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/graph_error.hpp"
#include "orvane/graph/references.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/speakers/person_identity.hpp"
#include "orvane/storage/sqlite.hpp"

namespace orvane::graph_projection {

struct CapturedSource;

// The projection's database with its rows, and what the rebuild counted.
struct RebuiltProjection {
  storage::sqlite::Connection db;
  graph::GraphStats stats;
};

// The corrections as the run hands them in: the vocabulary's person references
// (CorrectionInputs::people) and the correction revision it stores with the rows.
struct RebuildCorrections {
  std::span<const note::markdown::EntityRef> people;
  std::string_view correction_revision;
};

// Fills the projection database `db` (its schema created) from `sources` in capture
// order and the corrections' person references, under the corpus budget's deadline
// and the run's `budget`; with `with_aliases`, the alias suggestions and clusters too.
// The corrections' references are charged and indexed once, not for every note. On
// failure the connection is dropped with the rolled-back database: nothing half built
// is ever queried.
std::expected<RebuiltProjection, GraphError> rebuild(storage::sqlite::Connection db, const RebuildCorrections& corrections,
                                                    const note::markdown::ActiveCorpusBudget& corpus,
                                                    ProjectionBudget& budget, std::span<const CapturedSource> sources,
                                                    bool with_aliases);

// One person of a meeting: who, and the strongest role they had in it.
struct MeetingPerson {
  std::string slug;
  std::string name;
  std::vector<std::string> aliases;
  std::string role;  // "attendee", "speaker" or "mentioned"
  bool operator==(const MeetingPerson&) const = default;
};

// Adds `person` to the meeting's list, or merges it into the entry of the same slug:
// the longer trimmed name, the new aliases, the stronger role (attendee, speaker,
// mentioned).
void merge_meeting_person(std::vector<MeetingPerson>& people, const speakers::person_identity::ResolvedPerson& person,
                          std::string_view role);

// Of the current and the candidate name of a person, the one whose label key is the
// slug, then the one with more words, then more characters; ties go to the smaller
// lower-cased form, then the smaller form; equal names keep the current one.
std::string choose_display_name(std::string_view slug, std::string_view current, std::string_view candidate);

// Lower-cased runs of Unicode alphanumerics joined by "-": "Zod-María  O'Neil" gives
// "zod-maría-o-neil".
std::string label_key(std::string_view text);

// The seconds of "1h 30m" (5400), "45m" (2700); nothing for "90" or "1:30:00".
std::optional<std::int64_t> duration_secs(std::string_view text);

// "open" or "stale" for a status of exactly "open" or "stale", judged against `now`
// (a due date before today's local date, or a due instant before now, is stale);
// nothing for any other status, "Open" included.
std::optional<std::string> commitment_status(std::string_view status, const std::optional<std::string>& due,
                                             std::chrono::system_clock::time_point now);

// The identity of a commitment within one note: its words, its owner ("id:" and the
// person's row id, else the owner's words) and its due words, NUL between them.
std::string commitment_key(std::string_view text, std::optional<std::int64_t> person_id,
                           const std::optional<std::string>& owner_name, const std::optional<std::string>& due);

// The words of a title that make topics: lower-cased Unicode alphanumeric runs of at
// least 4 bytes that are not stop-words, in order, repeats kept.
std::vector<std::string> title_keywords(std::string_view text);

// The speakers of a transcript's "[Name 0:01:23]" lines in order of first appearance,
// each new one charged as an item and an entity string; the deadline is tested before
// every line.
std::expected<std::vector<std::string>, GraphError> transcript_speaker_labels(std::string_view body,
                                                                             ProjectionBudget& budget,
                                                                             const ProjectionDeadline& deadline);

// What the rebuild reads of a note's text: everything before the body (the front
// matter), then the line of each transcript speaker's first appearance, in order,
// joined by line feeds. The rebuild finds in it the same front matter, date and speaker
// labels as in the whole text, so a capture keeps this in place of the note. The
// deadline is tested before every line.
std::expected<std::string, GraphError> rebuild_excerpt(std::string_view text, const ProjectionDeadline& deadline);

// The note's speaker map with the confirmed (label, name) corrections laid over it: an
// entry with exactly the label is renamed, else a transcript label equal ignoring ASCII
// case gets a new entry; every corrected entry is "manual" and "high".
std::vector<note::markdown::SpeakerAttribution> apply_speaker_corrections(
    std::span<const note::markdown::SpeakerAttribution> speaker_map,
    std::span<const std::pair<std::string, std::string>> corrections, std::span<const std::string> labels);

}  // namespace orvane::graph_projection
