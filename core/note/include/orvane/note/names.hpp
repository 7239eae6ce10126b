// How the pipeline reduces the people a note mentions to names and slugs: an attendee
// entry to a display name, an e-mail address to its local part, a name to the slug
// that links it. A person's slug is the knowledge base's (and voice store's) one rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::note {

// Lower-cased letter-and-digit runs joined by "-" ("O'Brien & Co." gives "o-brien-co").
std::string slugify(std::string_view text);
inline std::string entity_slug(std::string_view text) { return slugify(text); }

// "dana.cole@acme.com" gives "dana.cole"; text without an "@" after its first character
// followed by a "." stays whole.
std::string email_local_part(std::string_view text);

// "Alice Example <alice@example.com>" as the name it shows, "Alice Example"; a bare
// "<alice@example.com>" as its address. Other text comes back trimmed.
std::string_view without_address(std::string_view text);

// Who a written attendee is: the name it gives and the address it gives for them. The
// entry is trimmed; a speaker label gives the name it carries (or none); otherwise the
// text before the first " / " is read: "Ann Lee <ann@x.io>" and "Ann Lee (ann@x.io)"
// are Ann Lee at ann@x.io (a quoted name unquoted), "<ann@x.io>" and "ann@x.io" an
// address alone, any other text a name. Every reader of attendees (the people graph,
// the desktop's people, the AI apps' listing, webhooks) asks this one rule, so a person
// written with an address in one note and without in another is one person.
struct WrittenAttendee {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool operator==(const WrittenAttendee&) const = default;

  // The text that names the person: the name, else the address; none for neither.
  std::optional<std::string> person() const { return name ? name : email; }
};
WrittenAttendee written_attendee(std::string_view entry);

// An attendee entry as a display name: `written_attendee(entry).person()`.
std::optional<std::string> attendee_name(std::string_view entry);

// Each person the entries name, once (names compared in any ASCII case), in order.
std::vector<std::string> attendee_people(const std::vector<std::string>& entries);
inline std::optional<std::string> normalize_attendee(std::string_view entry) { return attendee_name(entry); }

// Cut at the first " / ", an address in angle brackets dropped, an e-mail address to its local part, trimmed and white space
// collapsed: the form a name is slugged in.
std::string reduced_name(std::string_view text);

// One slug per candidate that gives one and is not `excluded`, in order, repeats kept.
std::vector<std::string> entity_slugs_from_names(const std::vector<std::string>& names,
                                                 std::optional<std::string_view> excluded = std::nullopt);

// True when `alias` names the person of `candidate_slug`; a lone first name matches the
// alias's full name.
bool alias_matches_slug(std::string_view candidate_slug, std::string_view alias);

// An entry that names several people, one text per person.
std::vector<std::string> split_people(std::string_view text);

// White-space runs as single spaces, trimmed.
std::string collapse_white_space(std::string_view text);

}  // namespace orvane::note
