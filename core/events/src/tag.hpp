// Reading an event takes two passes over its object's text: the first finds
// `event_type` (which may come last) among the other members and checks the whole
// text's syntax, the second reads the kind's members from the same text with that
// kind's table, skipping the keys the kind does not have (`event_type` and the
// envelope's). Nothing of the object is built twice, and a member repeated inside a
// nested record is still caught.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orvane/base/json/reader.hpp"
#include "orvane/events/kinds.hpp"

namespace orvane::events::detail {

// What the first pass saw of `event_type`: how often it stood there, and the first
// value: its text, or what it was when not a string ("integer `5`").
struct TagScan {
  std::size_t count = 0;
  bool is_text = false;
  std::string value;
};

// Reads the value of an `event_type` member (the reader is past its colon).
json::Read<void> scan_tag(json::Reader& r, TagScan& scan);

// The kind the scan names, or why there is none: a repeated, missing, non-string or
// unknown `event_type`. Failures have no place yet.
json::Read<EventKind> kind_from(const TagScan& scan);

// The second pass: the kind's members from the whole object's text. Failures have no
// place yet; the caller puts them where its first pass ended.
json::Read<OrvaneEvent> read_members(EventKind kind, std::string_view object);

}  // namespace orvane::events::detail
