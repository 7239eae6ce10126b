// One identity per person across the ways a note names people: front-matter person
// links (slug, label, aliases), attendee strings, action-item owners and "@" handles.
// Ambiguity is no match, never a guess.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::speakers::person_identity {

// A front-matter person link, as the note gives it.
struct PersonLink {
  std::string slug;
  std::string label;
  std::vector<std::string> aliases;
};

struct Identity {
  std::string slug;
  std::string name;
  std::vector<std::string> aliases;
  bool operator==(const Identity&) const = default;
};

// The person a mention resolves to.
using ResolvedPerson = Identity;

struct IdentityPerson {
  std::string slug;
  std::string name;
  std::vector<std::string> aliases;
  std::uint64_t mentions = 1;
};

struct IdentityIndex {
  std::vector<IdentityPerson> people;
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_name;
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_slug;

  // Positions stored under the ASCII-lower-cased text.
  std::vector<std::size_t> lookup_name(std::string_view text) const;
};

std::string strip_role_suffix(std::string_view text);
bool is_role_descriptor(std::string_view text);
std::string clean_person_name(std::string_view text);
bool is_plausible_person_name(std::string_view text);
std::optional<Identity> identity_from_entity(const PersonLink& link);

IdentityIndex build_identity_index(std::span<const PersonLink> people, std::span<const std::string> references);
std::optional<Identity> resolve_reference(const IdentityIndex& index, std::string_view reference);

// A linked person: the index's person for the link's label (or slug) when the canonical
// slug comes from the label; for an explicit slug only the index's person with exactly
// that slug; otherwise the link's own identity. Nothing for a link with no identity.
std::optional<Identity> resolve(const IdentityIndex& index, const PersonLink& link);
// A name or "@" mention: the index's person, else a new person under the text's slug
// (named as written, no aliases); nothing for a text with no alphanumeric character or
// one that names nobody ("unassigned", "everyone": not is_plausible_person_name).
std::optional<Identity> resolve_handle(const IdentityIndex& index, std::string_view handle);

}  // namespace orvane::speakers::person_identity
