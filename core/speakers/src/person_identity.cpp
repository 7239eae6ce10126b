// Person identities: role and speaker-tag cleaning, plausibility, and the index with its
// choice rule (the most-mentioned person wins; a tie is no answer).
#include "orvane/speakers/person_identity.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::speakers::person_identity {
namespace {

constexpr std::array<std::string_view, 17> role_titles = {
    "engineering manager", "technical lead",     "engineering lead",   "product manager",   "project manager",
    "product lead",        "design lead",        "senior engineer",    "lead engineer",     "principal engineer",
    "backend engineer",    "frontend engineer",  "software engineer",  "core team",         "team member",
    "team lead",           "tech lead"};

std::string dashes_to_spaces(std::string s) {
  std::ranges::replace(s, '-', ' ');
  return s;
}

std::string trim_end_spaces_and_hyphens(std::string_view s) {
  return std::string(base::text::trim_end(s, " \t\n\r\f\v-"));
}

// Cuts a trailing "speaker 2" / "Speaker-12" tag; the text unchanged when it has none.
std::string without_speaker_tag(const std::string& name) {
  std::string_view s = name;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::size_t end = s.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(s[end - 1]))) --end;
  if (end == s.size()) return name;
  std::size_t word_end = end;
  while (word_end > 0 && (s[word_end - 1] == ' ' || s[word_end - 1] == '-')) --word_end;
  if (word_end < 7 || !base::text::equals_ignore_ascii_case(s.substr(word_end - 7, 7), "speaker")) return name;
  const std::size_t start = word_end - 7;
  if (start > 0 && s[start - 1] != ' ' && s[start - 1] != '-') return name;
  return trim_end_spaces_and_hyphens(s.substr(0, start));
}

std::string ascii_key(std::string_view text) { return base::text::ascii_lower(text); }

std::vector<std::string> unique_aliases(const std::vector<std::string>& aliases) {
  std::vector<std::string> out;
  for (const std::string& alias : aliases) {
    std::string t = base::text::trimmed_valid_utf8(alias);
    if (t.empty()) continue;
    if (std::ranges::any_of(out, [&](const std::string& o) { return base::text::equals_ignore_ascii_case(o, t); })) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::size_t> choose(const IdentityIndex& index, const std::vector<std::size_t>& positions) {
  std::optional<std::size_t> best;
  bool tie = false;
  for (std::size_t p : positions) {
    const std::uint64_t m = index.people[p].mentions;
    if (!best || m > index.people[*best].mentions) {
      best = p;
      tie = false;
    } else if (p != *best && m == index.people[*best].mentions) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

// Trimmed, without its leading "@" marks, trimmed again.
std::string without_handle_mark(std::string_view text) {
  const std::string trimmed = base::text::trimmed_valid_utf8(text);
  std::string_view rest = trimmed;
  while (rest.starts_with('@')) rest.remove_prefix(1);
  return base::text::trimmed_valid_utf8(rest);
}

std::optional<std::size_t> find_reference(const IdentityIndex& index, std::string_view reference) {
  const std::string clean = without_handle_mark(reference);
  if (clean.empty()) return std::nullopt;
  if (const auto positions = index.lookup_name(clean); !positions.empty()) {
    if (const auto chosen = choose(index, positions)) return chosen;
  }
  const std::string slug = knowledge::slugify(clean);
  if (slug.empty()) return std::nullopt;
  const auto found = index.by_slug.find(slug);
  if (found == index.by_slug.end()) return std::nullopt;
  return choose(index, found->second);
}

Identity identity_of(const IdentityPerson& person) { return {person.slug, person.name, person.aliases}; }

void add_position(std::vector<std::size_t>& entry, std::size_t position) {
  if (std::ranges::find(entry, position) == entry.end()) entry.push_back(position);
}

}  // namespace

std::vector<std::size_t> IdentityIndex::lookup_name(std::string_view text) const {
  const auto found = by_name.find(ascii_key(text));
  return found == by_name.end() ? std::vector<std::size_t>{} : found->second;
}

bool is_role_descriptor(std::string_view text) {
  std::string s = base::text::trimmed_valid_utf8(dashes_to_spaces(base::text::to_lower(text)));
  std::string_view rest = s;
  for (std::string_view prefix : {"the ", "a ", "an "}) {
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  }
  return std::ranges::any_of(role_titles, [&](std::string_view title) { return rest.find(title) != std::string_view::npos; });
}

std::string strip_role_suffix(std::string_view text) {
  const std::string t(text);
  if (const std::size_t at = t.find(", "); at != std::string::npos && is_role_descriptor(t.substr(at + 2)))
    return base::text::trimmed_valid_utf8(t.substr(0, at));
  if (t.ends_with(')')) {
    const std::size_t at = t.find(" (");
    if (at != std::string::npos && at + 2 <= t.size() - 1 &&
        is_role_descriptor(base::text::trimmed_valid_utf8(t.substr(at + 2, t.size() - 1 - (at + 2)))))
      return base::text::trimmed_valid_utf8(t.substr(0, at));
  }
  for (std::string_view sep : {" \u2014 ", " \u2013 ", " - "}) {
    if (const std::size_t at = t.find(sep); at != std::string::npos && is_role_descriptor(t.substr(at + sep.size())))
      return base::text::trimmed_valid_utf8(t.substr(0, at));
  }
  for (std::string_view sep : {" from ", " the "}) {
    const std::size_t at = t.find(sep);
    if (at == std::string::npos) continue;
    const std::string before = base::text::trimmed_valid_utf8(t.substr(0, at));
    if (!before.empty() && is_role_descriptor(t.substr(at + sep.size()))) return before;
  }
  const std::string lower = dashes_to_spaces(base::text::ascii_lower(t));
  for (std::string_view title : role_titles) {
    if (title.size() >= lower.size() || !lower.ends_with(title)) continue;
    const std::size_t space = lower.size() - title.size() - 1;
    if (lower[space] != ' ') continue;
    std::string head = trim_end_spaces_and_hyphens(std::string_view(t).substr(0, space));
    if (!head.empty()) return head;
  }
  return t;
}

std::string clean_person_name(std::string_view text) {
  std::string current(text);
  while (true) {
    std::string next = base::text::trimmed_valid_utf8(current);
    next = strip_role_suffix(next);
    next = base::text::trimmed_valid_utf8(without_speaker_tag(next));
    if (next == current) return next;
    current = std::move(next);
  }
}

bool is_plausible_person_name(std::string_view text) {
  // The owners' rule: a text that names nobody ("TBD", "[unassigned]", "the team") is
  // nobody's name, so no reader makes a person of it.
  return !note::markdown::is_unassigned(text);
}

std::optional<Identity> identity_from_entity(const PersonLink& link) {
  std::string display = base::text::trimmed_valid_utf8(link.label);
  if (display.empty()) display = base::text::trimmed_valid_utf8(link.slug);
  const std::string name = clean_person_name(display);
  const std::string name_slug = knowledge::slugify(name);
  if (!is_plausible_person_name(name) || name_slug.empty()) return std::nullopt;
  const std::string own = knowledge::slugify(clean_person_name(dashes_to_spaces(link.slug)));
  const std::string slug = own == name_slug || own.starts_with(name_slug + "-") ? own : name_slug;
  return Identity{slug, name, unique_aliases(link.aliases)};
}

IdentityIndex build_identity_index(std::span<const PersonLink> people, std::span<const std::string> references) {
  IdentityIndex index;
  for (const PersonLink& link : people) {
    const std::optional<Identity> identity = identity_from_entity(link);
    if (!identity) continue;
    std::size_t position = index.people.size();
    const auto same = std::ranges::find_if(index.people, [&](const IdentityPerson& p) {
      return p.slug == identity->slug && base::text::equals_ignore_ascii_case(p.name, identity->name);
    });
    if (same != index.people.end()) {
      position = static_cast<std::size_t>(same - index.people.begin());
      for (const std::string& alias : identity->aliases) {
        if (std::ranges::none_of(same->aliases, [&](const std::string& a) { return base::text::equals_ignore_ascii_case(a, alias); }))
          same->aliases.push_back(alias);
      }
    } else {
      index.people.push_back({identity->slug, identity->name, identity->aliases, 1});
    }
    std::vector<std::string> texts = {link.slug, link.label};
    texts.insert(texts.end(), link.aliases.begin(), link.aliases.end());
    for (const std::string& raw : texts) {
      const std::string t = base::text::trimmed_valid_utf8(raw);
      if (t.empty()) continue;
      const std::string stripped = strip_role_suffix(t);
      add_position(index.by_name[ascii_key(t)], position);
      if (stripped != t) add_position(index.by_name[ascii_key(stripped)], position);
      if (const std::string slug = knowledge::slugify(t); !slug.empty()) add_position(index.by_slug[slug], position);
      if (stripped != t) {
        if (const std::string slug = knowledge::slugify(stripped); !slug.empty()) add_position(index.by_slug[slug], position);
      }
    }
  }
  for (const std::string& reference : references) {
    if (const auto chosen = find_reference(index, reference)) ++index.people[*chosen].mentions;
  }
  return index;
}

std::optional<Identity> resolve_reference(const IdentityIndex& index, std::string_view reference) {
  const auto chosen = find_reference(index, reference);
  if (!chosen) return std::nullopt;
  return identity_of(index.people[*chosen]);
}

std::optional<Identity> resolve(const IdentityIndex& index, const PersonLink& link) {
  std::optional<Identity> candidate = identity_from_entity(link);
  if (!candidate) return std::nullopt;
  if (knowledge::slugify(link.label) == candidate->slug) {
    if (auto found = resolve_reference(index, link.label)) return found;
    if (auto found = resolve_reference(index, link.slug)) return found;
    return candidate;
  }
  // An explicit slug that is not the label's names exactly that person: a name lookup
  // may only confirm it, never move the link to someone else.
  if (auto found = resolve_reference(index, candidate->slug); found && found->slug == candidate->slug) return found;
  return candidate;
}

std::optional<Identity> resolve_handle(const IdentityIndex& index, std::string_view handle) {
  if (auto found = resolve_reference(index, handle)) return found;
  // Someone the index does not know is still a person of this note, under the text's own slug,
  // unless the text is one of the words that never name anyone ("unassigned", "the team").
  std::string name = without_handle_mark(handle);
  if (name.empty() || !is_plausible_person_name(name)) return std::nullopt;
  std::string slug = knowledge::slugify(name);
  if (slug.empty()) return std::nullopt;
  return Identity{std::move(slug), std::move(name), {}};
}

}  // namespace orvane::speakers::person_identity
