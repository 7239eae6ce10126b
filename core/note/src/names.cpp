#include "orvane/note/names.hpp"

#include <algorithm>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/slug.hpp"
#include "person_list.hpp"
#include "orvane/note/speaker_label.hpp"

namespace orvane::note {

std::string slugify(std::string_view text) { return knowledge::slugify(text); }

std::string email_local_part(std::string_view text) {
  const std::size_t at = text.find('@', 1);
  if (at == std::string_view::npos || text.find('.', at + 1) == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at));
}

std::string_view without_address(std::string_view text) {
  text = base::text::trim_white_space(text);
  const std::size_t open = text.rfind('<');
  if (open == std::string_view::npos || !text.ends_with('>')) return text;
  const std::string_view name = base::text::trim_white_space(text.substr(0, open));
  return name.empty() ? text.substr(open + 1, text.size() - open - 2) : name;
}

namespace {

std::optional<std::string> non_empty(std::string_view text) {
  text = base::text::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A name as written, without the double quotes a calendar may put around it.
std::optional<std::string> unquoted(std::string_view name) {
  name = base::text::trim_white_space(name);
  while (name.starts_with('"')) name.remove_prefix(1);
  while (name.ends_with('"')) name.remove_suffix(1);
  return non_empty(name);
}

// One word with an "@" after its first character: an address, not a name.
bool reads_as_address(std::string_view text) {
  return text.find('@', 1) != std::string_view::npos && base::text::count_words(text) == 1;
}

}  // namespace

WrittenAttendee written_attendee(std::string_view entry) {
  const std::string valid = base::text::to_valid_utf8(entry);
  std::string_view text = base::text::trim_white_space(valid);
  if (text.empty()) return {};
  if (auto label = parse_speaker_label(text)) return {std::move(label->name), std::nullopt};
  text = base::text::trim_white_space(text.substr(0, text.find(" / ")));
  // "Name <address>" (any inner text), or "Name (address)" when what is inside is one.
  for (const auto [open, close] : {std::pair{'<', '>'}, std::pair{'(', ')'}}) {
    if (!text.ends_with(close)) continue;
    const std::size_t at = text.substr(0, text.size() - 1).rfind(open);
    if (at == std::string_view::npos) continue;
    const std::string_view inner = base::text::trim_white_space(text.substr(at + 1, text.size() - at - 2));
    if (open == '(' && !reads_as_address(inner)) continue;
    return {unquoted(text.substr(0, at)), non_empty(inner)};
  }
  if (reads_as_address(text)) return {std::nullopt, std::string(text)};
  return {unquoted(text), std::nullopt};
}

std::optional<std::string> attendee_name(std::string_view entry) { return written_attendee(entry).person(); }

std::vector<std::string> attendee_people(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& entry : entries)
    if (auto who = attendee_name(entry);
        who && std::ranges::none_of(out, [&](const std::string& o) { return base::text::equals_ignore_ascii_case(o, *who); }))
      out.push_back(std::move(*who));
  return out;
}

std::string collapse_white_space(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string out;
  for (std::string_view word : base::text::split_white_space(valid)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Apart from reduce_person_text: entity slugs keep this exact rule ("@" then a "." makes an address).
std::string reduced_name(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string_view name = base::text::trim_white_space(valid);
  name = without_address(name.substr(0, name.find(" / ")));
  return collapse_white_space(email_local_part(name));
}

std::vector<std::string> entity_slugs_from_names(const std::vector<std::string>& names,
                                                 std::optional<std::string_view> excluded) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string slug = slugify(reduced_name(name));
    if (slug.empty() || (excluded && slug == *excluded)) continue;
    out.push_back(std::move(slug));
  }
  return out;
}

bool alias_matches_slug(std::string_view candidate_slug, std::string_view alias) {
  const std::string alias_slug = slugify(reduced_name(alias));
  if (alias_slug == candidate_slug) return true;
  if (candidate_slug.find('-') != std::string_view::npos) return false;
  return std::string_view(alias_slug).substr(0, alias_slug.find('-')) == candidate_slug;
}

std::vector<std::string> split_people(std::string_view text) { return note::person_identity::split_person_list(text); }

}  // namespace orvane::note
