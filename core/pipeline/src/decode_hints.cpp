#include "orvane/pipeline/decode_hints.hpp"

#include <set>

#include "orvane/base/text/utf8.hpp"
#include "orvane/note/names.hpp"
#include "orvane/note/speaker_label.hpp"
#include "orvane/speakers/calendar_roster.hpp"

namespace orvane::pipeline {
namespace {

using transcribe::DecodeHintCandidate;
using Kind = transcribe::DecodeHintOrigin::Kind;

// Cut at " / ", an e-mail address to its local part, trimmed.
std::string reduce(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  const std::string_view cut = std::string_view(valid).substr(0, valid.find(" / "));
  return std::string(base::text::trim_white_space(note::email_local_part(cut)));
}

// "dana.cole" and "dana_cole" are offered as "dana cole".
std::string spoken_handle(const std::string& name) {
  if (name.find_first_of("._") == std::string::npos) return name;
  std::string joined;
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = name.find_first_of("._", from);
    const std::string piece = name.substr(from, cut == std::string::npos ? cut : cut - from);
    if (!piece.empty()) joined += (joined.empty() ? "" : " ") + piece;
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  return joined.empty() ? name : joined;
}

void add_fragments(std::vector<DecodeHintCandidate>& out, const std::optional<std::string>& text) {
  if (!text) return;
  const std::string valid = base::text::to_valid_utf8(*text);
  std::string fragment;
  const auto flush = [&] {
    if (const std::string_view t = base::text::trim_white_space(fragment); !t.empty())
      out.push_back({std::string(t), {Kind::Context, {}}});
    fragment.clear();
  };
  for (std::size_t at = 0; at < valid.size();) {
    const base::text::Scalar c = base::text::decode(valid, at);
    if (c.value == ',' || c.value == '&' || c.value == '/' || c.value == U'\u2014') {
      flush();
    } else {
      fragment.append(valid, at, c.size);
    }
    at += c.size;
  }
  flush();
}

}  // namespace

bool user_among_attendees(std::span<const std::string> attendees, const config::IdentityConfig& identity) {
  if (!identity.name) return false;
  const std::string name(base::text::trim_white_space(base::text::to_valid_utf8(*identity.name)));
  if (name.empty()) return false;
  std::set<std::string> own = {note::slugify(name)};
  for (const std::string& alias : identity.all_user_aliases())
    if (std::string slug = note::slugify(reduce(alias)); !slug.empty()) own.insert(std::move(slug));
  for (const std::string& attendee : attendees)
    if (auto normal = note::normalize_attendee(attendee); normal && own.contains(note::slugify(reduce(*normal)))) return true;
  return false;
}

transcribe::DecodeHints build_decode_hints(const DecodeHintSources& s) {
  std::vector<DecodeHintCandidate> primary;
  if (s.identity != nullptr && user_among_attendees(s.attendees, *s.identity)) {
    const std::string name(base::text::trim_white_space(base::text::to_valid_utf8(s.identity->name.value_or(""))));
    if (!name.empty()) primary.push_back({name, {Kind::Identity, {}}});
    for (const std::string& alias : s.identity->aliases)
      if (std::string reduced = reduce(alias); !reduced.empty()) primary.push_back({std::move(reduced), {Kind::Identity, {}}});
  }
  for (const std::string& attendee : s.attendees) {
    const std::string part = note::parse_speaker_label(attendee) ? attendee : speakers::roster::split_invitee(attendee).first;
    const auto normal = note::normalize_attendee(part);
    if (!normal) continue;
    const std::string reduced = reduce(*normal);
    if (reduced.empty()) continue;
    primary.push_back({spoken_handle(reduced), {Kind::Attendee, {}}});
  }
  const speakers::roster::CalendarRoster roster = speakers::roster::CalendarRoster::from_attendees(s.attendees);
  for (std::string& form : speakers::roster::spoken_name_forms(roster)) primary.push_back({std::move(form), {Kind::Attendee, {}}});
  if (s.vocabulary) primary.insert(primary.end(), s.vocabulary->begin(), s.vocabulary->end());

  std::vector<DecodeHintCandidate> secondary;
  for (const std::string& organization : roster.organizations) secondary.push_back({organization, {Kind::Organization, {}}});
  add_fragments(secondary, s.title);
  add_fragments(secondary, s.event_title);
  add_fragments(secondary, s.context);
  return transcribe::DecodeHints::from_typed_candidates(primary, secondary);
}

}  // namespace orvane::pipeline
