// The `meeting.ready` document a webhook receives: a finished note read whole, its
// stable id and content revision, and the document built from its front matter with
// every object's members in ascending byte order. Also the name rules that decide
// which action items are the user's own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events_automations/automation_error.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::events_automations {

struct ReadyMeeting {
  note::markdown::Frontmatter frontmatter;
  std::string id;        // survives edits of the content
  std::filesystem::path path;
  std::string revision;  // changes with every byte of the note
  std::string summary;   // empty when the note has none
  // The front matter `date` with the offset it was written with (the parsed front
  // matter holds it in local time).
  base::timefmt::DateTime created_at;

  // "cannot read {}: {}" or "cannot read the frontmatter of {}: {}".
  static std::expected<ReadyMeeting, AutomationError> read(const std::filesystem::path& path);
  // The same from text already read (`path` is only recorded).
  static std::expected<ReadyMeeting, AutomationError> from_text(const std::filesystem::path& path,
                                                                std::string_view text);

  // Sensitivity restricted or visibility private.
  bool restricted() const;
};

// `meeting` as its id is handed out (a payload, a test, a delivery): the id is written into
// its note, and another note of the library at `library` holding it that it did not go
// out for, or this note when it is not the one, is first given one of its own
// (`note::markdown::claim_meeting_id`); the note is read again, so its id and link name
// it alone. Refused, naming them, when two notes hold the id that went out and nothing
// tells which it went out for; another claim that cannot be made is logged, and the id
// the note holds is handed out. Without `carried` (an id that stays in the event log), a
// note that keeps its id is left as it is.
std::expected<ReadyMeeting, AutomationError> with_own_id(const std::filesystem::path& library, ReadyMeeting meeting,
                                                        bool carried = true);

struct Attendee {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool operator==(const Attendee&) const = default;
};

// The attendee as `note::written_attendee` reads it: "Name <addr>", a bare address or a
// bare name.
Attendee parse_attendee(std::string_view text);

// The seconds of "1h 5m 3s"-style groups (each number directly followed by its unit),
// saturating at the largest value instead of wrapping; none when the total is 0.
std::optional<std::uint64_t> parse_duration_secs(std::string_view text);

// Canonically decomposed, U+0300..U+036F dropped, lower-cased, trimmed.
std::string fold(std::string_view text);

std::vector<std::string> self_identifiers(const config::IdentityConfig& identity);
std::optional<std::string> email_for_name(std::span<const Attendee> attendees, std::string_view name);
bool matches_self(std::span<const std::string> self_ids, const config::IdentityConfig& identity,
                  std::string_view assignee, const std::optional<std::string>& address);
bool action_item_is_self(std::span<const std::string> attendees, std::string_view assignee,
                         const config::IdentityConfig& identity);

// "ai_" and 12 hex digits from the meeting id, the item's place and its task.
std::string action_item_id(std::string_view meeting_id, std::size_t index, std::string_view task);

// The document; `sent_at` is read from the clock now.
nlohmann::json build_payload(const ReadyMeeting& meeting, const config::Config& config, bool test);

// The fixed example the settings screen shows.
nlohmann::json sample_payload();

}  // namespace orvane::events_automations
