// A finished note read for the post-meeting panel's follow-ups (e-mail, chat message,
// export lines), and their rendering. Machine-written items are trusted only as far as
// the note's own transcript confirms them: an item keeps its time and owner only when
// its line is anchored in the transcript; the outputs leave unanchored items out.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/post_meeting/post_meeting_error.hpp"

namespace orvane::post_meeting {

// The JSON forms below are the post-meeting panel's: every key always written, an
// absent name or address as null.
struct Participant {
  std::optional<std::string> name;
  std::optional<std::string> email;

  static const json::Record<Participant>& json_record();
  bool operator==(const Participant&) const = default;
};

struct MeetingDecision {
  std::string text;
  std::optional<std::string> source;  // a transcript stamp such as 12:34
  bool operator==(const MeetingDecision&) const = default;
};

struct MeetingActionItem {
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  std::optional<std::string> source;
  bool owner_is_me = false;
  bool anchored = false;
  bool operator==(const MeetingActionItem&) const = default;
};

// Services of other subsystems the reading uses, handed in by the caller.
struct ReadServices {
  // The meeting's id from the note's whole text (the id of "pellum://meeting/" links).
  std::function<std::string(std::string_view note)> derive_meeting_id;
  // An attendee entry ("Dana <dana@x.org>", "lee@x.org", "Kim") as name and address.
  std::function<Participant(std::string_view entry)> parse_attendee;
  // A front-matter duration ("1h 2m 5s") in seconds; none when zero or unreadable.
  std::function<std::optional<std::uint64_t>(std::string_view duration)> parse_duration_secs;
};

// The services the programs hand in: the automations library's attendee and duration
// readers and the MCP server's meeting id.
ReadServices default_read_services();

enum class ExportFormat : std::uint8_t { Reminder = 0, Plain = 1, Checklist = 2 };

struct EmailDraft {
  std::vector<Participant> to;
  std::string subject;
  std::string body;
  std::string mailto;
  std::size_t included_items = 0;
  std::size_t total_items = 0;

  static const json::Record<EmailDraft>& json_record();
  bool operator==(const EmailDraft&) const = default;
};

struct ExportLine {
  std::size_t index = 0;
  std::string title;
  std::string notes;
  std::string line;

  static const json::Record<ExportLine>& json_record();
  bool operator==(const ExportLine&) const = default;
};

struct MeetingActions {
  std::string meeting_id;
  std::string title;
  std::string date_label;  // "Mar 5"
  base::timefmt::DateTime date{};  // when it began, as the note dates it"
  std::string summary;
  std::vector<Participant> participants;
  std::string my_name;
  std::vector<MeetingDecision> decisions;
  std::vector<MeetingActionItem> action_items;
  std::optional<std::string> duration_label;
  bool restricted = false;

  // The only error: the front matter does not read.
  static std::expected<MeetingActions, PostMeetingError> parse(std::string_view note, const config::Config& config,
                                                               const ReadServices& services);

  // Written for the meeting's people on the local day of `now`: a meeting of another
  // day is thanked for by its date, and no transcript time (theirs to find nowhere) is
  // left in it.
  EmailDraft email_draft(base::timefmt::Clock::time_point now = base::timefmt::Clock::now()) const;
  std::string slack_message() const;
  // Format values past Checklist render as Checklist.
  std::vector<ExportLine> export_lines(std::uint8_t format, std::span<const std::size_t> selected) const;
};

// Text rules of the reading, shared with the follow-ups.
std::string fold_key(std::string_view text);
std::string normalize_words(std::string_view text);
bool task_texts_match(std::string_view a, std::string_view b);

}  // namespace orvane::post_meeting
