// The id that names a meeting on every road (webhooks, "pellum://meeting/" links, the AI
// apps, the desktop). It stands on the note's date, capture time and type, so a rename,
// a move or an edit keeps it. Two notes those facts cannot tell apart (two hand-written
// notes of one day, two notes made from one recording) are told apart by an id written
// in the note itself, under the front matter key "meeting_id", which every rewrite
// keeps; only such a note carries one, so every other id stays the one its facts give.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/frontmatter.hpp"

namespace orvane::note::markdown {

inline constexpr std::string_view meeting_id_key = "meeting_id";

// 16 characters, each 0-9 or a-f.
bool is_meeting_id(std::string_view text);

// The id the note's facts give: the first 8 bytes of SHA-256 over "pellum-meeting-id-v1",
// a zero byte and, with a non-blank `date`, the trimmed date, captured_at and type, each
// followed by a zero byte; without one, the whole text. As lowercase hex.
std::string facts_meeting_id(std::string_view note_text);

// The id the note writes for itself: its top-level `meeting_id`, when that is an id.
std::optional<std::string> written_meeting_id(std::string_view note_text);

// The meeting's id: the one it writes, else the one its facts give.
std::string meeting_id(std::string_view note_text);

// Ids handed out for this note before, which a link may still carry: the one its facts
// give, when it writes another, and the one an earlier version gave over its identity
// facts (`note_identity_facts`). Never its own id.
std::vector<std::string> former_meeting_ids(std::string_view note_text);

// A fresh id, from the system's random source.
std::string fresh_meeting_id();

// The text with `id` written as the note's own: a line at the end of its front matter, or
// in place of the id its `meeting_id` line writes; none when the note has no front
// matter or a `meeting_id` that is no id (the user's own, left as written).
std::optional<std::string> with_meeting_id(std::string_view note_text, std::string_view id);

// `id` as the record's own, carried beside its keys, so a note rendered from it writes it.
void record_meeting_id(Frontmatter& fm, std::string_view id);
// The id the record carries, when it carries one.
std::optional<std::string> recorded_meeting_id(const Frontmatter& fm);

}  // namespace orvane::note::markdown
