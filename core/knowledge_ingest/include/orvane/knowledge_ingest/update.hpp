// The knowledge write path: a meeting's note, read again from disk as one exact
// snapshot, becomes facts about its people in the configured layout, one log entry and
// its provenance, all under the knowledge policy lock. A note that is not, or no longer,
// eligible is never written from; what was drawn from it earlier is retracted instead.
// The note is read up to five times per attempt, so what is written is provably drawn
// from one version of it, however the user edits it meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/facts.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/provenance_ledger.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::knowledge_ingest {

// What one update wrote: the people given at least one new fact (in processing order)
// and the adapters' totals. Empty when nothing was written.
struct KnowledgeUpdate {
  std::vector<std::string> people;
  std::uint64_t facts_written = 0;
  std::uint64_t facts_skipped = 0;  // below `min_confidence`
  bool operator==(const KnowledgeUpdate&) const = default;
};

// One write's result and the record identifiers of everything it stands behind
// ("wiki:", "para:" and "log:" digests, byte-ordered), for the provenance manifest.
struct WrittenFacts {
  KnowledgeUpdate update;
  std::set<std::string> records;
};

// A source refused after its derivatives were retracted: "policy-ineligible meeting
// (<source_scope>): <reason>; derivatives retracted". Only the label names the note.
struct PolicyDeniedAfterConfirmedRetraction {
  std::string source_scope;
  std::string reason;
  std::string text() const;
  // "PolicyDeniedAfterConfirmedRetraction { source_scope: ..., reason: ... }"
  std::string debug_text() const;
  knowledge::KnowledgeError error() const { return {text()}; }
};

// The services the write path calls beyond this library. The facts come from the
// summarizer's extractor, which sits above and is handed in. The two retractions are
// the knowledge folder's: the sweep of every source that is no longer eligible at its
// recorded revision, and the removal of everything drawn from one note. Within an
// update both change the update's provenance ledger, which the update publishes.
using FactExtractor = std::function<std::vector<knowledge::PersonFacts>(const note::markdown::Frontmatter& frontmatter,
                                                                        const std::filesystem::path& note)>;
using ReconcileRetractedSources = std::function<std::expected<void, knowledge::KnowledgeError>(const config::Config&)>;
using SweepRetractedSources =
    std::function<std::expected<void, knowledge::KnowledgeError>(const config::Config&, ProvenanceLedger&)>;
using RetractTargetedSource = std::function<std::expected<void, knowledge::KnowledgeError>(
    const std::filesystem::path&, const config::Config&, ProvenanceLedger&)>;

// How long an update waits for another process's: a stuck holder must not stop every
// update for ever.
inline constexpr std::chrono::seconds policy_lock_deadline{600};

struct KnowledgeServices {
  FactExtractor extract_facts;
  SweepRetractedSources reconcile_retracted_sources;
  RetractTargetedSource retract_targeted_source;
  std::chrono::milliseconds lock_wait = policy_lock_deadline;
};

// The services of the product: this library's own retractions and the extractor the
// caller hands in.
KnowledgeServices knowledge_services(FactExtractor extract_facts);

// The name of the lock in the data directory.
inline constexpr std::string_view policy_lock_name = "knowledge-policy.lock";

// Takes `knowledge-policy.lock` in the data directory (made 0700 when missing, the file
// 0600, no link followed), waiting at most `wait`: then "knowledge policy lock was not
// obtained within <seconds> seconds". Held until the value goes.
std::expected<base::util::FileLock, knowledge::KnowledgeError> acquire_policy_lock(
    std::chrono::milliseconds wait = policy_lock_deadline);

// After a meeting is processed. The front matter and text the pipeline holds are not
// used: facts come only from the note as it is on disk. An ineligible or unstable note
// is retracted and skipped silently (the empty result).
std::expected<KnowledgeUpdate, knowledge::KnowledgeError> update_from_meeting(
    const std::filesystem::path& note, const note::markdown::Frontmatter& frontmatter, std::string_view meeting_text,
    const config::Config& config, const KnowledgeServices& services);

// One note on its own (a derived-views refresh). An ineligible or unstable note is
// retracted and reported: the PolicyDeniedAfterConfirmedRetraction text.
std::expected<KnowledgeUpdate, knowledge::KnowledgeError> ingest_file(const std::filesystem::path& note,
                                                                      const config::Config& config,
                                                                      const KnowledgeServices& services);

// Sweeps, then retracts what `note` left, and publishes the manifest; strict reports
// the refusal as an error, else a debug event and the empty result. A retraction's
// failure is returned as it is; the publication's is "targeted knowledge provenance
// commit failed: {}". The second form runs within an update and its ledger.
std::expected<KnowledgeUpdate, knowledge::KnowledgeError> retract_ineligible_source(const std::filesystem::path& note,
                                                                                    const config::Config& config,
                                                                                    bool strict,
                                                                                    std::string_view reason,
                                                                                    const KnowledgeServices& services);
std::expected<KnowledgeUpdate, knowledge::KnowledgeError> retract_ineligible_source(
    const std::filesystem::path& note, const config::Config& config, bool strict, std::string_view reason,
    const KnowledgeServices& services, ProvenanceLedger& ledger);

// The facts of `source` through the configured adapter, person by person (a failing
// person is recorded and the others go on), then one log entry. Any failed person
// fails the write with "partial knowledge update (<written> written, <failed> failed):
// ..." after the others were written.
std::expected<WrittenFacts, knowledge::KnowledgeError> write_facts(const EligibleSource& source,
                                                                   const config::Config& config,
                                                                   const KnowledgeServices& services);

// Points a test may hook: "read 1" to "read 5", just before each read of the note in
// an attempt.
struct UpdateSeamTag;
using UpdateSeam = base::util::Seam<UpdateSeamTag>;

}  // namespace orvane::knowledge_ingest
