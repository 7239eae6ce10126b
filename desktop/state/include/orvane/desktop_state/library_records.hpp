// The library records the pages read, in their JSON forms: a meeting's detail, the
// proactive context bundle and a recently opened document (the same object on its own
// and inside a detail). The commands that fill them decide what each field holds; here only the
// keys, their order and which keys are left out are fixed. Also the two small helpers
// of those commands: tidying a note section into draft lines, and a folder's size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_state/record_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_state::library_records {

// A recently opened document as the pages list it: {path, filename, kind, editable,
// openedAt, reviewAvailable}.
struct AdjacentArtifact {
  std::string path;
  std::string filename;
  std::string kind;
  bool editable = false;
  std::string opened_at;
  bool review_available = false;

  static const json::Record<AdjacentArtifact>& json_record();
  bool operator==(const AdjacentArtifact&) const = default;
};

// A meeting's detail. `call_ended_at`, `call_app` and `imported_from` are left out
// when absent; every other key is always written (an absent optional as null). The
// nested records come as their builders wrote them, in their own keys.
struct MeetingDetail {
  std::string path;
  std::string title;
  std::string date;
  std::string duration;
  std::optional<std::string> call_ended_at;
  std::optional<std::string> call_app;
  std::string content_type;
  std::optional<std::string> status;
  std::optional<std::string> context;
  std::vector<std::string> attendees;
  std::optional<std::string> calendar_event;
  json::Json calendar_association;  // null when there is none
  std::vector<json::Json> action_items;
  std::vector<json::Json> decisions;
  std::vector<std::string> related_people;
  std::vector<std::string> related_topics;
  std::vector<json::Json> related_meetings;
  std::vector<json::Json> related_commitments;
  std::vector<AdjacentArtifact> adjacent_artifacts;
  std::vector<json::Json> sections;
  std::vector<json::Json> speaker_map;
  // {label, name, reason} of each confirmed name an edit of its speaker's lines set
  // aside; left out when there is none.
  std::vector<json::Json> speakers_set_aside;
  std::optional<std::string> capture;
  std::optional<std::string> sensitivity;
  std::optional<std::string> debrief;
  std::optional<std::string> imported_from;
  std::vector<std::string> edited_sections;
  std::optional<std::string> template_name;  // written as "template"
  json::Json summary_issue;                  // null when there is none

  static const json::Record<MeetingDetail>& json_record();
};

// {summary, markdown, recentMeetingCount, recentMemoCount, staleCommitmentCount,
// losingTouchCount}.
struct ProactiveContextBundle {
  std::string summary;
  std::string markdown;
  std::uint64_t recent_meeting_count = 0;
  std::uint64_t recent_memo_count = 0;
  std::uint64_t stale_commitment_count = 0;
  std::uint64_t losing_touch_count = 0;

  static const json::Record<ProactiveContextBundle>& json_record();
};

// The JSON text of each record, keys in the order above; text that is not UTF-8 fails
// with the serializer's message instead of being changed.
std::expected<std::string, RecordError> meeting_detail_text(MeetingDetail detail);
std::expected<std::string, RecordError> proactive_context_bundle_text(const ProactiveContextBundle& digest);
std::expected<std::string, RecordError> adjacent_artifact_text(const AdjacentArtifact& entry);
// The entry as a value (for a list of them); the same keys and order as inside a detail.
json::Json adjacent_artifact_value(const AdjacentArtifact& entry);

}  // namespace orvane::desktop_state::library_records

namespace orvane::desktop_state::commands {

// The non-blank lines of `text`, each trimmed of Unicode white space, joined by single
// line feeds with none at the end; a copy of `fallback` when no text is given or no
// line remains. A line ends at a line feed; a carriage return right before it is not
// part of the line.
std::string join_lines(std::optional<std::string_view> text, std::string_view fallback);

// The logical size and the number of the regular files at and below `path`. Links are
// never followed inside the tree (a link given as `path` is walked when it names a
// folder); what cannot be read counts as absent. `complete` is false when the walk
// stopped at its entry or time budget.
struct FolderSize {
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  bool complete = true;
  bool operator==(const FolderSize&) const = default;
};
FolderSize dir_size_bytes(const std::filesystem::path& path);

// The storage figures of the settings page: the meetings folder, its `memos` folder,
// the transcription models folder and the data directory's `screens` folder, and the
// sum of their bytes: {meetings {bytes, count}, memos {…}, models {bytes}, screens
// {…}, total_bytes}.
struct StorageFolders {
  std::filesystem::path meetings;
  std::filesystem::path models;
  std::filesystem::path screens;
};
json::Json storage_stats(const StorageFolders& folders);

}  // namespace orvane::desktop_state::commands

namespace orvane::desktop_state {

struct LibraryRecordRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool walks the folders (without one, the task's own
  // worker walks them).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_get_storage_stats.
void bind_library_record_rows(desktop_dispatch::Rows& rows, const LibraryRecordRowServices& services);

}  // namespace orvane::desktop_state
