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

bool is_digest_key(const yaml::CarriedKey& carried) {
  const auto key = yaml::key_text(carried.key);
  return key && *key == generated_sections_key;
}

// A new record stands after the last key the front matter writes, where a reading of
// the written block places it again (after the last key it finds before it).
std::size_t last_written_key(const Frontmatter& fm) {
  const auto& fields = Frontmatter::yaml_record().fields;
  std::size_t last = 0;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].write != yaml::Write::unless_empty || !fields[i].ops->empty(fields[i].member(&fm))) last = i + 1;
  return last;
}

bool names_section(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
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
  const auto carried = std::ranges::find_if(fm.unknown_keys, is_digest_key);
  if (carried == fm.unknown_keys.end() || carried->value.kind != yaml::Node::Kind::Mapping) return out;
  for (std::size_t i = 0; i < carried->value.entries(); ++i) {
    const yaml::Node& name = carried->value.key_at(i);
    const yaml::Node& digest = carried->value.value_at(i);
    if (name.is_scalar() && digest.is_scalar()) out.emplace(name.text, digest.text);
  }
  return out;
}

void record_section_digests(Frontmatter& fm, const SectionDigests& digests) {
  const auto carried = std::ranges::find_if(fm.unknown_keys, is_digest_key);
  const std::size_t after = carried != fm.unknown_keys.end() ? carried->after : last_written_key(fm);
  std::erase_if(fm.unknown_keys, is_digest_key);
  if (digests.empty()) return;
  yaml::Node mapping = yaml::Node::mapping();
  for (std::string_view name : generated_section_names)
    if (const auto found = digests.find(name); found != digests.end())
      mapping.add(name, yaml::Node::scalar(found->second));
  fm.unknown_keys.push_back(
      yaml::CarriedKey{after, yaml::Node::scalar(std::string(generated_sections_key)), std::move(mapping)});
}

std::vector<std::string> user_edited_sections(const Frontmatter& fm, std::string_view body) {
  const SectionDigests recorded = recorded_section_digests(fm);
  const SectionDigests now = generated_section_digests(body);
  std::vector<std::string> out;
  for (std::string_view name : generated_section_names) {
    const auto was = recorded.find(name);
    const auto is = now.find(name);
    const bool changed = was != recorded.end() && is != now.end() && was->second != is->second;
    if (changed || names_section(fm.edited_sections, name)) out.emplace_back(name);
  }
  return out;
}

}  // namespace orvane::note::markdown
