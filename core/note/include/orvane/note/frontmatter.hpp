// The front matter record of a note: its 39 keys in write order, which are left out,
// what a missing key means on read, the local date-time forms it writes and accepts,
// and attendee names. `Metadata` is the narrow second reading the saved-note lookup
// uses. Keys this record does not know are kept and written back where they stood,
// so a rewrite never drops what another part of the system (or the user) put there.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/note/yaml_record.hpp"

namespace orvane::note::markdown {

// An instant with the local UTC offset at that instant.
using LocalDateTime = base::timefmt::DateTime;

struct Frontmatter {
  std::string title;
  ContentType type = ContentType::Meeting;
  LocalDateTime date;
  std::string duration = "0s";
  std::optional<std::string> source;
  std::optional<std::string> source_id;
  std::optional<std::string> source_sha256;
  std::optional<LocalDateTime> imported_at;
  std::optional<OutputStatus> status;
  std::vector<ProcessingWarning> processing_warnings;
  std::vector<std::string> tags;
  std::vector<std::string> attendees;
  std::optional<std::string> attendees_raw;
  std::optional<std::string> calendar_event;
  std::optional<CalendarAssociation> calendar_association;
  std::vector<std::string> people;
  EntityLinks entities;
  std::optional<std::string> device;
  std::optional<LocalDateTime> captured_at;
  std::optional<std::string> context;
  std::vector<ActionItem> action_items;
  std::vector<Decision> decisions;
  std::vector<Intent> intents;
  std::optional<std::string> recorded_by;
  std::optional<CapturePolicy> capture;
  std::optional<Sensitivity> sensitivity;
  std::optional<DebriefStatus> debrief;
  std::optional<ConsentBasis> consent;
  std::optional<std::string> consent_notice;
  std::optional<Visibility> visibility;
  std::vector<SpeakerAttribution> speaker_map;
  std::vector<NameCorrection> name_corrections;
  std::optional<RecordingHealth> recording_health;
  std::optional<SpeakerMappingHealth> speaker_mapping;
  std::optional<SummarizationHealth> summarization;
  std::optional<std::string> template_slug;  // key `template`
  std::vector<std::string> edited_sections;
  std::optional<LocalDateTime> call_ended_at;
  std::optional<std::string> call_app;

  // Why a recording yielded no speech; shown by the renderer, never stored.
  std::optional<std::string> diagnosis;
  // Keys of the block this record does not know (audio pins among them), with their
  // values and places, written back by every rewrite.
  std::vector<yaml::CarriedKey> unknown_keys;

  // `attendees` as stored, then the names of `attendees_raw` not already there
  // (compared trimmed and lower-cased).
  std::vector<std::string> normalized_attendees() const;

  // Defaulted in frontmatter.cpp: inline, the implicit members and the comparison of
  // every key were compiled into every file that makes, copies or drops one.
  Frontmatter();
  Frontmatter(const Frontmatter&);
  Frontmatter(Frontmatter&&) noexcept;
  Frontmatter& operator=(const Frontmatter&);
  Frontmatter& operator=(Frontmatter&&) noexcept;
  ~Frontmatter();
  bool operator==(const Frontmatter&) const;

  static const yaml::Record<Frontmatter>& yaml_record();
};

// What the saved-note lookup reads of a front matter; every other key is skipped.
struct Metadata {
  std::optional<std::string> type;
  std::optional<CalendarAssociation> calendar_association;

  static const yaml::Record<Metadata>& yaml_record();
  bool operator==(const Metadata&) const = default;
};

// A key the record carries beside its own (one it does not know): its value, when the
// record carries it; and `value` carried under `key`, where the key stood, or after the
// last key the record writes when it stood nowhere.
const yaml::Node* carried_value(const Frontmatter& fm, std::string_view key);
void carry_key(Frontmatter& fm, std::string_view key, yaml::Node value);
void drop_carried_key(Frontmatter& fm, std::string_view key);

// The YAML text of the block, ending with a line break, without fences.
std::expected<std::string, MarkdownError> write_frontmatter(const Frontmatter& fm);
// The block's text as `split_frontmatter` returns it: the line feed before the
// closing fence is part of the block and is put back before reading.
yaml::Read<Frontmatter> read_frontmatter(std::string_view text);
yaml::Read<Metadata> read_metadata(std::string_view text);

// RFC 3339 with the instant's offset, Z for a zero one; a fraction only when there is one.
std::string format_frontmatter_datetime(const LocalDateTime& dt);
// An RFC 3339 timestamp, a local date-time or a bare date (local midnight). A local
// time in a daylight-saving gap is refused; one in a repeated hour is the earlier instant.
std::expected<LocalDateTime, MarkdownError> parse_frontmatter_local_datetime(std::string_view text);
// The names in a calendar's attendee text: "Zod Ruiz <a.ruiz>, Ben (ext. 12), none".
std::vector<std::string> parse_attendees_raw(std::string_view raw);

}  // namespace orvane::note::markdown
