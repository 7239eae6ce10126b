// The vocabulary's matching key, form cleaning and the order of hint phrases.
#include <gtest/gtest.h>

#include "orvane/transcribe/hint_phrases.hpp"
#include "orvane/transcribe/vocabulary_entry.hpp"

namespace orvane {
namespace {

using transcribe::vocabulary::VocabularyEntry;
using transcribe::vocabulary::VocabularyKind;
using transcribe::vocabulary::VocabularyPriority;
using transcribe::vocabulary::VocabularySource;

TEST(VocabularyMatchKey, WordsJoinedAndOnlyAsciiLowered) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Kubernetes  ", "kubernetes"},
      {"Cooper\t Netties\n", "cooper netties"},
      {"Foo\u00a0\u2003BAR", "foo bar"},     // Unicode white space splits
      {"\u00c9T\u00c9 Z\u00fcrich", "\u00c9t\u00c9 z\u00fcrich"},  // non-ASCII letters keep their case
      {" \t ", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(transcribe::vocabulary::match_key(text), key) << text;
}

TEST(VocabularyCleanForms, TrimsDropsEmptyCanonicalAndRepeats) {
  const std::vector<std::string> forms = {"", "   ", " Kube ", "kube", "Kubernetes", "KUBERNETES ", "k8s", "K8S"};
  EXPECT_EQ(transcribe::vocabulary::clean_forms(forms, "Kubernetes"), (std::vector<std::string>{"Kube", "k8s"}));
  EXPECT_EQ(transcribe::vocabulary::clean_forms(forms, ""), (std::vector<std::string>{"Kube", "Kubernetes", "k8s"}));
}

TEST(VocabularyEntryForms, HintFormsLeaveOutMisspellings) {
  VocabularyEntry entry;
  entry.canonical = "Kubernetes";
  entry.aliases = {"K8s", "kubernetes", "k8s"};
  entry.misspellings = {"cooper netties", "K8S"};
  EXPECT_EQ(entry.hint_forms(), (std::vector<std::string>{"Kubernetes", "K8s"}));
  EXPECT_EQ(entry.surface_forms(), (std::vector<std::string>{"Kubernetes", "K8s", "cooper netties"}));
}

VocabularyEntry entry(VocabularyKind kind, std::string canonical, VocabularyPriority priority,
                      VocabularySource source = VocabularySource::Manual) {
  VocabularyEntry e;
  e.kind = kind;
  e.canonical = std::move(canonical);
  e.priority = priority;
  e.source = source;
  return e;
}

TEST(SortedHintPhrases, PriorityThenKindThenCanonical) {
  EXPECT_TRUE(transcribe::sorted_hint_phrases({}).empty());
  using K = VocabularyKind;
  using P = VocabularyPriority;
  std::vector<VocabularyEntry> entries = {
      entry(K::Person, "Ada", P::Normal, VocabularySource::Identity),
      entry(K::Organization, "Acme", P::Normal),
      entry(K::Term, "zeta", P::High),
      entry(K::Acronym, "GPU", P::Normal, VocabularySource::Import),
      entry(K::Term, "alpha", P::Low),
      entry(K::Term, "Beta", P::Normal),
      entry(K::Term, "beta", P::Normal, VocabularySource::Calendar),  // ties with Beta: input order kept
  };
  entries[0].aliases = {"Ada L."};
  const auto before = entries;
  const auto got = transcribe::sorted_hint_phrases(entries);
  const std::vector<transcribe::vocabulary::HintCandidate> want = {
      {"zeta", VocabularySource::Manual},      {"GPU", VocabularySource::Import},
      {"Acme", VocabularySource::Manual},      {"Ada", VocabularySource::Identity},
      {"Ada L.", VocabularySource::Identity},  {"Beta", VocabularySource::Manual},
      {"beta", VocabularySource::Calendar},    {"alpha", VocabularySource::Manual},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(entries, before);  // the caller's list is not reordered
}

}  // namespace
}  // namespace orvane
