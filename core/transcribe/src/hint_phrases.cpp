#include "orvane/transcribe/hint_phrases.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "orvane/base/text/fold.hpp"

namespace orvane::transcribe {

std::vector<vocabulary::HintCandidate> sorted_hint_phrases(std::span<const vocabulary::VocabularyEntry> entries) {
  struct Keyed {
    const vocabulary::VocabularyEntry* entry;
    std::string lower;
  };
  std::vector<Keyed> order;
  order.reserve(entries.size());
  for (const auto& entry : entries) order.push_back({&entry, base::text::to_lower(entry.canonical)});
  std::ranges::stable_sort(order, [](const Keyed& a, const Keyed& b) {
    const auto pa = static_cast<int>(a.entry->priority), pb = static_cast<int>(b.entry->priority);
    return std::tuple(-pa, vocabulary::kind_name(a.entry->kind), std::string_view(a.lower)) <
           std::tuple(-pb, vocabulary::kind_name(b.entry->kind), std::string_view(b.lower));
  });
  std::vector<vocabulary::HintCandidate> out;
  for (const auto& keyed : order)
    for (auto& form : keyed.entry->hint_forms()) out.push_back({std::move(form), keyed.entry->source});
  return out;
}

}  // namespace orvane::transcribe
