// Digests of the generated sections as Pellum wrote them, carried in the front matter.
#include "orvane/note/generated_sections.hpp"

#include <algorithm>

#include "orvane/base/text/ascii.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"
#include "orvane/note/yaml_record.hpp"

namespace orvane::note::markdown {

namespace {

std::string digest_of(std::string_view text) {
  return evidence::evidence_hash(base::text::trim_end(text, " \t\r\n"));
}

bool names_section(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// A note Pellum recorded, processed or imported says so in keys only those roads write:
// its capture's health, its output status, its summary's health, the app it came from.
// A note written by hand, or begun empty in Pellum and written by its user, says none.
bool made_by_pellum(const Frontmatter& fm) {
  return fm.recording_health || fm.status || fm.summarization || fm.source;
}

}  // namespace

SectionDigests generated_section_digests(std::string_view body) {
  SectionDigests out;
  for (std::string_view name : generated_section_names) {
    const std::vector<SectionRange> found = find_sections(body, name);
    if (found.size() == 1) out.emplace(name, digest_of(section_text(body, found.front())));
  }
  return out;
}

SectionDigests recorded_section_digests(const Frontmatter& fm) {
  SectionDigests out;
  const yaml::Node* carried = carried_value(fm, generated_sections_key);
  if (carried == nullptr || carried->kind != yaml::Node::Kind::Mapping) return out;
  for (std::size_t i = 0; i < carried->entries(); ++i) {
    const yaml::Node& name = carried->key_at(i);
    const yaml::Node& digest = carried->value_at(i);
    if (name.is_scalar() && digest.is_scalar()) out.emplace(name.text, digest.text);
  }
  return out;
}

void record_section_digests(Frontmatter& fm, const SectionDigests& digests) {
  if (digests.empty()) return drop_carried_key(fm, generated_sections_key);
  yaml::Node mapping = yaml::Node::mapping();
  for (std::string_view name : generated_section_names)
    if (const auto found = digests.find(name); found != digests.end())
      mapping.add(name, yaml::Node::scalar(found->second));
  carry_key(fm, generated_sections_key, std::move(mapping));
}

std::vector<std::string> user_edited_sections(const Frontmatter& fm, std::string_view body) {
  const SectionDigests recorded = recorded_section_digests(fm);
  const SectionDigests now = generated_section_digests(body);
  // Pellum records every generated section it writes: where it keeps records, one it
  // has none of is the user's, as is every one of a note Pellum never made. Only a note
  // Pellum made before it kept them has sections of its own without one.
  const bool unrecorded_are_users = !recorded.empty() || !made_by_pellum(fm);
  std::vector<std::string> out;
  for (std::string_view name : generated_section_names) {
    const auto was = recorded.find(name);
    const auto is = now.find(name);
    const bool changed = was != recorded.end() && is != now.end() && was->second != is->second;
    const bool unrecorded = was == recorded.end() && is != now.end() && unrecorded_are_users;
    if (changed || unrecorded || names_section(fm.edited_sections, name)) out.emplace_back(name);
  }
  return out;
}

}  // namespace orvane::note::markdown
