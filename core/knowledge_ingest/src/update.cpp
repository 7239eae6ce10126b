#include "orvane/knowledge_ingest/update.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <utility>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/adapter.hpp"
#include "orvane/knowledge_ingest/folder_fault.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/knowledge_ingest/retraction.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
using knowledge::KnowledgeError;

namespace {

using Outcome = std::expected<KnowledgeUpdate, KnowledgeError>;

// Three changes of the note in a row are treated as an unstable source.
constexpr int attempts = 3;

bool disabled(const config::Config& config) { return !config.knowledge.enabled || config.knowledge.path.empty(); }

std::expected<void, KnowledgeError> require_services(const KnowledgeServices& services) {
  if (!services.extract_facts || !services.reconcile_retracted_sources || !services.retract_targeted_source)
    return knowledge::knowledge_error("knowledge update services are incomplete");
  return {};
}

std::expected<EligibleSource, KnowledgeError> read_note(const fs::path& note, const config::Config& config, int n) {
  UpdateSeam::reach(fmt::format("read {}", n));
  return read_eligible_source(note, config);
}

// Retracts what this attempt may have left, so the next one starts from the sweep.
std::expected<void, KnowledgeError> roll_back(const fs::path& note, const config::Config& config,
                                              const KnowledgeServices& services, ProvenanceLedger& ledger) {
  if (auto retracted = services.retract_targeted_source(note, config, ledger); !retracted)
    return std::unexpected(retracted.error());
  return services.reconcile_retracted_sources(config, ledger);
}

// Records what the write produced against the exact revision the fourth read saw, and
// publishes the manifest with what the sweep and the retraction changed before it:
// the update's one publication when all goes well.
std::expected<void, KnowledgeError> record_provenance(const config::Config& config, const EligibleSource& source,
                                                      std::set<std::string> records, ProvenanceLedger& ledger) {
  if (auto recorded = record_v2_provenance(config, ledger.manifest(), source, std::move(records)); !recorded)
    return recorded;
  if (auto changed = ledger.changed(); !changed) return changed;
  return ledger.publish();
}

// An attempt ends with an answer for the caller, or with nothing: try again.
using Attempt = std::optional<Outcome>;

Attempt attempt(const fs::path& note, const config::Config& config, bool strict, const KnowledgeServices& services,
                ProvenanceLedger& ledger) {
  const auto refuse = [&](const KnowledgeError& error) -> Attempt {
    return retract_ineligible_source(note, config, strict, ineligibility_reason(error.text()), services, ledger);
  };
  auto first = read_note(note, config, 1);
  if (!first) return refuse(first.error());
  if (auto swept = services.reconcile_retracted_sources(config, ledger); !swept)
    return Outcome(std::unexpected(swept.error()));
  auto second = read_note(note, config, 2);
  if (!second) return refuse(second.error());
  if (!same_snapshot(*first, *second)) return std::nullopt;
  // A third read that fails is reported as it is: the sweep already ran on the second.
  auto third = read_note(note, config, 3);
  if (!third) return Outcome(std::unexpected(third.error()));
  if (!same_snapshot(*second, *third)) return std::nullopt;
  // Whatever an earlier version of this note left goes before its new facts arrive.
  if (auto retracted = services.retract_targeted_source(third->path, config, ledger); !retracted)
    return Outcome(std::unexpected(retracted.error()));

  auto written = write_facts(*third, config, services);
  // The folder's own fault ends the update: another attempt would meet it again.
  const auto stop = [&](const KnowledgeError& error) -> Attempt {
    if (auto undone = roll_back(note, config, services, ledger); !undone)
      spdlog::error("knowledge update could not roll back after the folder's fault: {}", undone.error().text());
    return Outcome(std::unexpected(error));
  };
  if (!written)
    if (auto fault = knowledge_folder_fault(config, written.error())) return stop(*fault);
  auto fourth = read_note(note, config, 4);
  const auto undo = [&]() -> Attempt {
    if (auto undone = roll_back(note, config, services, ledger); !undone)
      return Outcome(std::unexpected(undone.error()));
    return std::nullopt;
  };
  // A note's failure to write is dropped: the rollback and the next attempt stand for it.
  if (!written || !fourth || !same_snapshot(*third, *fourth)) return undo();
  if (auto recorded = record_provenance(config, *fourth, std::move(written->records), ledger); !recorded) {
    if (auto fault = knowledge_folder_fault(config, recorded.error())) return stop(*fault);
    return undo();
  }
  auto fifth = read_note(note, config, 5);
  if (!fifth || !same_snapshot(*fourth, *fifth)) return undo();
  return Outcome(std::move(written->update));
}

Outcome attempts_under_lock(const fs::path& note, const config::Config& config, bool strict,
                            const KnowledgeServices& services, ProvenanceLedger& ledger) {
  for (int n = 0; n < attempts; ++n)
    if (Attempt answer = attempt(note, config, strict, services, ledger)) return std::move(*answer);
  return retract_ineligible_source(note, config, strict, "unstable-source", services, ledger);
}

// What an update that ended without its record (a failed step, a rollback) changed is
// published before the lock goes; its own error outranks the publication's.
Outcome published(Outcome outcome, ProvenanceLedger& ledger) {
  auto committed = ledger.publish();
  if (committed) return outcome;
  if (!outcome) {
    spdlog::error("knowledge provenance commit failed after the update's own failure: {}", committed.error().text());
    return outcome;
  }
  return knowledge::knowledge_error(fmt::format("knowledge provenance commit failed: {}", committed.error().message));
}

Outcome update(const fs::path& note, const config::Config& config, bool strict, const KnowledgeServices& services) {
  if (disabled(config)) return KnowledgeUpdate{};
  if (auto complete = require_services(services); !complete) return std::unexpected(complete.error());
  auto lock = acquire_policy_lock(services.lock_wait);
  if (!lock) return std::unexpected(lock.error());
  ProvenanceLedger ledger(config);
  Outcome outcome = published(attempts_under_lock(note, config, strict, services, ledger), ledger);
  if (outcome) return outcome;
  auto fault = knowledge_folder_fault(config, outcome.error());
  if (!fault) return outcome;
  spdlog::error("knowledge update stopped: {}", fault->text());
  return std::unexpected(std::move(*fault));
}

// A person's facts that reach the threshold, the only ones the manifest records.
bool reaches(const knowledge::KnowledgeFact& fact, knowledge::Confidence threshold) {
  return fact.confidence >= threshold;
}

std::expected<std::string, KnowledgeError> fact_record(std::string_view slug, const knowledge::KnowledgeFact& fact,
                                                       bool para) {
  if (para) return knowledge::value_to_bounded_json("para", knowledge::para_item_from_fact(slug, fact));
  return knowledge::fact_digest("wiki", knowledge::wiki_fact_line(fact));
}

// The log entry as the log holds it after "## [", trailing white space dropped: the
// section text retraction digests when it meets the entry again.
std::expected<std::string, KnowledgeError> log_record(const knowledge::KnowledgeLogEntry& entry) {
  const std::string rendered = knowledge::format_log_entry(entry);
  return knowledge::fact_digest("log", base::text::trim_white_space(std::string_view(rendered).substr(4)));
}

}  // namespace

std::string PolicyDeniedAfterConfirmedRetraction::text() const {
  return fmt::format("policy-ineligible meeting ({}): {}; derivatives retracted", source_scope, reason);
}

std::string PolicyDeniedAfterConfirmedRetraction::debug_text() const {
  return fmt::format("PolicyDeniedAfterConfirmedRetraction {{ source_scope: \"{}\", reason: \"{}\" }}", source_scope,
                     reason);
}

KnowledgeServices knowledge_services(FactExtractor extract_facts) {
  KnowledgeServices services;
  services.extract_facts = std::move(extract_facts);
  // Only success counts here; what was retired is the retraction's own business.
  services.reconcile_retracted_sources = [](const config::Config& config,
                                            ProvenanceLedger& ledger) -> std::expected<void, KnowledgeError> {
    if (auto swept = reconcile_retracted_sources(config, ledger); !swept) return std::unexpected(swept.error());
    return {};
  };
  services.retract_targeted_source = [](const fs::path& note, const config::Config& config,
                                        ProvenanceLedger& ledger) -> std::expected<void, KnowledgeError> {
    if (auto retracted = retract_targeted_source(note, config, ledger); !retracted)
      return std::unexpected(retracted.error());
    return {};
  };
  return services;
}

std::expected<base::util::FileLock, KnowledgeError> acquire_policy_lock(std::chrono::milliseconds wait) {
  const fs::path data = base::data_dir();
  if (auto bound = knowledge::open_private_directory_path(data); !bound)
    return knowledge::knowledge_error(bound.error().text());
  auto lock = base::util::FileLock::take(data / policy_lock_name, wait);
  if (lock) return std::move(*lock);
  if (lock.error().kind() == IoErrorKind::TimedOut)
    return knowledge::knowledge_error(fmt::format("knowledge policy lock was not obtained within {} seconds",
                                                  std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
  return knowledge::knowledge_error(lock.error().text());
}

std::expected<KnowledgeUpdate, KnowledgeError> update_from_meeting(const fs::path& note,
                                                                   const note::markdown::Frontmatter&, std::string_view,
                                                                   const config::Config& config,
                                                                   const KnowledgeServices& services) {
  return update(note, config, false, services);
}

std::expected<KnowledgeUpdate, KnowledgeError> ingest_file(const fs::path& note, const config::Config& config,
                                                           const KnowledgeServices& services) {
  return update(note, config, true, services);
}

std::expected<KnowledgeUpdate, KnowledgeError> retract_ineligible_source(const fs::path& note,
                                                                         const config::Config& config, bool strict,
                                                                         std::string_view reason,
                                                                         const KnowledgeServices& services) {
  ProvenanceLedger ledger(config);
  return retract_ineligible_source(note, config, strict, reason, services, ledger);
}

std::expected<KnowledgeUpdate, KnowledgeError> retract_ineligible_source(const fs::path& note,
                                                                         const config::Config& config, bool strict,
                                                                         std::string_view reason,
                                                                         const KnowledgeServices& services,
                                                                         ProvenanceLedger& ledger) {
  if (auto swept = services.reconcile_retracted_sources(config, ledger); !swept)
    return std::unexpected(swept.error());
  if (auto retracted = services.retract_targeted_source(note, config, ledger); !retracted)
    return std::unexpected(retracted.error());
  // The refusal says the derivatives are retracted: only once the manifest says so too.
  if (auto committed = ledger.publish(); !committed)
    return knowledge::knowledge_error(
        fmt::format("targeted knowledge provenance commit failed: {}", committed.error().message));
  const PolicyDeniedAfterConfirmedRetraction denied{knowledge::privacy_safe_source_scope(note), std::string(reason)};
  if (strict) return std::unexpected(denied.error());
  spdlog::debug("retracted and skipped policy-ineligible meeting during knowledge update source_scope={} reason={}",
                denied.source_scope, denied.reason);
  return KnowledgeUpdate{};
}

std::expected<WrittenFacts, KnowledgeError> write_facts(const EligibleSource& source, const config::Config& config,
                                                        const KnowledgeServices& services) {
  const knowledge::Confidence threshold = knowledge::parse_confidence(config.knowledge.min_confidence);
  std::vector<knowledge::PersonFacts> people = services.extract_facts(source.frontmatter, source.path);
  // A name too long to name a file is one attendee's problem, not the meeting's.
  std::erase_if(people, [](const knowledge::PersonFacts& person) {
    if (person.slug.size() <= knowledge::person_slug_byte_limit) return false;
    spdlog::warn("knowledge update skipped an attendee whose name is too long for a file name ({} bytes)",
                 person.slug.size());
    return true;
  });
  const std::vector<std::string> tokens = source_provenance_tokens(source.path, config.output_dir);
  if (tokens.empty())
    return knowledge::knowledge_error(fmt::format("meeting {} has no safe corpus-relative identity",
                                                  knowledge::privacy_safe_source_scope(source.path)));
  const std::string& token = tokens.back();
  for (auto& person : people)
    for (auto& fact : person.facts) fact.source = token;
  auto adapter = adapter_for(config.knowledge.adapter);
  if (!adapter) return std::unexpected(adapter.error());

  WrittenFacts out;
  std::vector<std::string> failures;
  for (const auto& person : people) {
    auto counts =
        (*adapter)->update_person_authorized(person.slug, person.name, person.facts, threshold, config, source);
    if (!counts) {
      // The folder's fault is the same for every person: the write stops at it.
      if (auto fault = knowledge_folder_fault(config, counts.error())) return std::unexpected(std::move(*fault));
      // The adapter's text may quote the note; only its class is logged.
      spdlog::debug("knowledge adapter write failed reason={}", ineligibility_reason(counts.error().text()));
      failures.emplace_back("adapter write failed");
      continue;
    }
    if (counts->written > 0) out.update.people.push_back(person.name);
    out.update.facts_written += counts->written;
    out.update.facts_skipped += counts->skipped;
  }

  const knowledge::KnowledgeLogEntry entry{source.frontmatter.title,  token,
                                           out.update.people,         source.frontmatter.date,
                                           out.update.facts_written, out.update.facts_skipped};
  if (auto logged = (*adapter)->append_log(entry, config.knowledge); !logged) return std::unexpected(logged.error());
  if (!failures.empty())
    return knowledge::knowledge_error(fmt::format("partial knowledge update ({} written, {} failed): {}",
                                                  out.update.facts_written, failures.size(),
                                                  fmt::join(failures, "; ")));

  const bool para = base::text::equals_ignore_ascii_case(config.knowledge.adapter, "para");
  for (const auto& person : people)
    for (const auto& fact : person.facts) {
      if (!reaches(fact, threshold)) continue;
      auto record = fact_record(person.slug, fact, para);
      if (!record) return std::unexpected(record.error());
      out.records.insert(std::move(*record));
    }
  auto logged = log_record(entry);
  if (!logged) return std::unexpected(logged.error());
  out.records.insert(std::move(*logged));
  return out;
}

}  // namespace orvane::knowledge_ingest
