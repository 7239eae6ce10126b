#include "orvane/calendar/space_suggestions.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvane::calendar::meeting_spaces {

namespace {

using KeySet = std::unordered_set<std::string>;

struct Reason {
  double weight = 0;
  std::string text;
};

struct Candidate {
  const Space* space = nullptr;
  double score = 0;
  std::vector<std::string> reasons;
};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

KeySet person_keys(const std::vector<std::string>& people) {
  KeySet keys;
  for (const std::string& name : people) keys.insert(person_key(name));
  return keys;
}

KeySet stems(const std::vector<std::string>& words) {
  KeySet out;
  for (const std::string& word : words) out.insert(singular_stem(word));
  return out;
}

bool contains_run(const std::vector<std::string>& haystack, const std::vector<std::string>& run) {
  return !run.empty() && std::search(haystack.begin(), haystack.end(), run.begin(), run.end()) != haystack.end();
}

// What the meeting brings to every space, computed once.
struct Meeting {
  const MeetingSignals& signals;
  std::vector<std::string> title_tokens;
  std::vector<std::string> body_tokens;
  std::string normalized_title;
  KeySet people;
};

// Person key -> the ids of the spaces it is found in, through their meetings or their own list.
using PersonIndex = std::unordered_map<std::string, std::unordered_set<std::string>>;

PersonIndex person_index(const std::vector<SpaceEvidence>& evidence) {
  PersonIndex index;
  for (const SpaceEvidence& entry : evidence) {
    const Space& space = entry.space.get();
    for (const MeetingSignals& meeting : entry.meetings) {
      for (const std::string& name : meeting.people) index[person_key(name)].insert(space.id);
    }
    for (const std::string& name : space.people) index[person_key(name)].insert(space.id);
  }
  return index;
}

void add_series(const Meeting& m, const SpaceEvidence& entry, std::vector<Reason>& reasons) {
  if (!m.signals.series) return;
  const bool same = std::any_of(entry.meetings.begin(), entry.meetings.end(),
                                [&](const MeetingSignals& other) { return other.series == m.signals.series; });
  if (same) reasons.push_back({6.0, "Same recurring calendar event"});
}

void add_title(const Meeting& m, const SpaceEvidence& entry, std::vector<Reason>& reasons) {
  if (m.normalized_title.empty()) return;
  const bool same = std::any_of(entry.meetings.begin(), entry.meetings.end(), [&](const MeetingSignals& other) {
    return joined(tokens(other.title)) == m.normalized_title;
  });
  if (same) reasons.push_back({4.0, "Same title as an earlier meeting"});
}

void add_people(const Meeting& m, const SpaceEvidence& entry, const PersonIndex& index, std::size_t spaces,
                std::vector<Reason>& reasons) {
  const std::size_t everywhere = spaces < 2 ? 1 : spaces;
  std::unordered_map<std::string, int> count;
  for (const MeetingSignals& meeting : entry.meetings) {
    for (const std::string& key : person_keys(meeting.people)) count[key] += 1;
  }
  for (const std::string& name : entry.space.get().people) count[person_key(name)] += 2;

  int shared = 0;
  double total = 0;
  for (const std::string& key : m.people) {
    const auto seen = count.find(key);
    if (seen == count.end()) continue;
    const auto found = index.find(key);
    const std::size_t in = found == index.end() ? 1 : found->second.size();
    // Someone in every space says nothing about this one.
    if (spaces != 1 && in >= everywhere) continue;
    shared += 1;
    total += (seen->second > 1 ? 3.5 : 2.0) / static_cast<double>(in);
  }
  if (shared == 0) return;
  reasons.push_back({std::min(total, 6.0), shared == 1 ? std::string("Someone you meet in this space")
                                                       : fmt::format("{} people you meet in this space", shared)});
}

void add_mentions(const Meeting& m, const Space& space, std::vector<Reason>& reasons) {
  double total = 0;
  const std::string* first = nullptr;
  const auto mention = [&](const std::string& term) {
    const std::vector<std::string> words = tokens(term);
    double weight = 0;
    if (contains_run(m.title_tokens, words)) {
      weight = 3.0;
    } else if (contains_run(m.body_tokens, words)) {
      weight = 1.5;
    }
    if (weight == 0) return;
    total += weight;
    if (first == nullptr) first = &term;
  };
  for (const std::string& keyword : space.keywords) mention(keyword);
  mention(space.name);
  if (total > 0) reasons.push_back({std::min(total, 6.0), fmt::format("Mentions \u201c{}\u201d", *first)});
}

void add_description(const Meeting& m, const Space& space, std::vector<Reason>& reasons) {
  const KeySet in_title = stems(m.title_tokens);
  const KeySet in_body = stems(m.body_tokens);
  double total = 0;
  std::vector<std::string> shown;
  for (const DescriptionTerm& term : description_terms(space)) {
    double weight = 0;
    if (in_title.contains(term.stem)) {
      weight = 2.0;
    } else if (in_body.contains(term.stem)) {
      weight = 1.0;
    }
    if (weight == 0) continue;
    total += weight;
    shown.push_back(term.shown);
  }
  if (total <= 0) return;
  if (shown.size() > 3) shown.resize(3);
  reasons.push_back({std::min(total, 4.0), fmt::format("Matches the description: {}", fmt::join(shown, ", "))});
}

void add_similar_title(const Meeting& m, const SpaceEvidence& entry, std::vector<Reason>& reasons) {
  if (m.title_tokens.empty() || entry.meetings.empty()) return;
  const KeySet a(m.title_tokens.begin(), m.title_tokens.end());
  double best = 0;
  for (const MeetingSignals& other : entry.meetings) {
    const std::vector<std::string> words = tokens(other.title);
    const KeySet b(words.begin(), words.end());
    const auto shared = static_cast<double>(std::count_if(b.begin(), b.end(), [&](const std::string& w) {
      return a.contains(w);
    }));
    const double either = static_cast<double>(a.size() + b.size()) - shared;
    best = std::max(best, either == 0 ? 0.0 : shared / either);
  }
  if (best >= 0.34) reasons.push_back({3.0 * best, "Similar title to meetings here"});
}

}  // namespace

std::optional<SpaceSuggestion> suggest_from(const MeetingSignals& signals, const std::vector<SpaceEvidence>& evidence) {
  const PersonIndex index = person_index(evidence);
  Meeting m{signals, tokens(signals.title), tokens(signals.body), {}, person_keys(signals.people)};
  m.normalized_title = joined(m.title_tokens);

  std::vector<Candidate> candidates;
  for (const SpaceEvidence& entry : evidence) {
    const Space& space = entry.space.get();
    std::vector<Reason> reasons;
    add_series(m, entry, reasons);
    add_title(m, entry, reasons);
    add_people(m, entry, index, evidence.size(), reasons);
    add_mentions(m, space, reasons);
    add_description(m, space, reasons);
    add_similar_title(m, entry, reasons);

    double score = 0;
    for (const Reason& reason : reasons) score += reason.weight;
    if (score <= 0) continue;
    // Equal weights keep the order the signals were scored in.
    std::stable_sort(reasons.begin(), reasons.end(), [](const Reason& a, const Reason& b) { return a.weight > b.weight; });
    Candidate candidate{&space, score, {}};
    for (std::size_t i = 0; i < reasons.size() && i < 2; ++i) candidate.reasons.push_back(std::move(reasons[i].text));
    candidates.push_back(std::move(candidate));
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (candidates.empty()) return std::nullopt;
  const double best = candidates.front().score;
  const double second = candidates.size() > 1 ? candidates[1].score : 0.0;
  // The gate reads the unrounded scores: 2.96 is never shown as 3.0.
  if (best < suggestion_gate || best - second < suggestion_margin) return std::nullopt;

  Candidate& top = candidates.front();
  return SpaceSuggestion{top.space->id, top.space->name, std::round(best * 10) / 10, std::move(top.reasons)};
}

}  // namespace orvane::calendar::meeting_spaces
