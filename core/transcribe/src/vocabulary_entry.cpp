#include "orvane/transcribe/vocabulary_entry.hpp"

#include <array>
#include <unordered_set>

#include "orvane/base/text/utf8.hpp"
#include "orvane/transcribe/vocabulary_forms.hpp"

namespace orvane::transcribe::vocabulary {

namespace {

template <std::size_t N, class E>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) {
  const auto at = static_cast<std::size_t>(value);
  return at < N ? names[at] : names[0];
}

std::vector<std::string> forms_of(const VocabularyEntry& entry, bool with_misspellings) {
  std::vector<std::string> all{entry.canonical};
  all.insert(all.end(), entry.aliases.begin(), entry.aliases.end());
  if (with_misspellings) all.insert(all.end(), entry.misspellings.begin(), entry.misspellings.end());
  return clean_forms(all, "");
}

}  // namespace

std::string_view kind_name(VocabularyKind kind) { return name_in(kind_forms, kind); }
std::string_view scope_name(VocabularyScope scope) { return name_in(scope_forms, scope); }
std::string_view vocabulary_source_name(VocabularySource source) { return name_in(source_forms, source); }

std::string match_key(std::string_view text) {
  // Outside text may hold stray bytes; they count as characters of their own.
  const std::string valid = base::text::to_valid_utf8(text);
  std::string key;
  for (std::string_view word : base::text::split_white_space(valid)) {
    if (!key.empty()) key += ' ';
    for (char c : word) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

std::vector<std::string> clean_forms(std::span<const std::string> forms, std::string_view canonical) {
  const std::string canonical_key = match_key(canonical);
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (const auto& form : forms) {
    const std::string valid = base::text::to_valid_utf8(form);
    const std::string_view trimmed = base::text::trim_white_space(valid);
    if (trimmed.empty()) continue;
    std::string key = match_key(trimmed);
    if (key.empty() || key == canonical_key || !seen.insert(std::move(key)).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::vector<std::string> VocabularyEntry::hint_forms() const { return forms_of(*this, false); }
std::vector<std::string> VocabularyEntry::surface_forms() const { return forms_of(*this, true); }

}  // namespace orvane::transcribe::vocabulary
