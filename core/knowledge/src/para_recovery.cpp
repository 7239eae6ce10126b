#include "para_recovery.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/exact_retirement.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_generation.hpp"
#include "para_legacy_recovery.hpp"
#include "para_recovery_checks.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::string_view invalid_manifest = "PARA transaction manifest is invalid";
constexpr std::string_view stage_unavailable =
    "PARA intended stage was unavailable; exact old bytes were restored only when the capture was wholly unretired, "
    "otherwise the journal and private capture were retained";

std::unexpected<KnowledgeError> refusal(std::string_view message) { return knowledge_error(std::string(message)); }

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool private_name(const std::optional<std::string>& name, std::string_view prefix) {
  return name && plain_component(*name) && name->size() >= 24 && name->starts_with(prefix);
}

// Byte for byte, or component by component ("a//b" is "a/b").
bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
}

bool valid_capture_record(const ParaTransactionManifest& r, const fs::path& private_namespace,
                          const fs::path& journal) {
  if (!plain_component(r.target_name) || !private_name(r.capture_name, capture_name_prefix)) return false;
  if (r.stage_name && !private_name(r.stage_name, publish_name_prefix)) return false;
  if (r.stage_name.has_value() != r.intended.has_value()) return false;
  return same_path(journal, legacy_journal_path(private_namespace, r.target_name));
}

std::expected<void, IoError> truncate_retried(int fd) {
  while (::ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

bool absent(const fs::path& path) { return ensure_destination_absent(path).has_value(); }

// Everything the write path synchronises before a journal may go: the capture, then
// the public people folder, then the namespace.
std::expected<void, KnowledgeError> sync_all(std::initializer_list<fs::path> paths) {
  for (const auto& path : paths)
    if (auto synced = full_sync_path(path); !synced) return knowledge_error(synced.error());
  return {};
}

}  // namespace

std::expected<GenerationClaim, KnowledgeError> claim_generation(const fs::path& source, const fs::path& claim,
                                                                int expected) {
  auto claimed = claim_exact_generation(source, claim, expected);
  if (!claimed) return knowledge_error(claimed.error());
  return *claimed ? GenerationClaim::Claimed : GenerationClaim::NotClaimed;
}

std::expected<void, KnowledgeError> authorize_recovered_items(std::string_view items_json,
                                                              const ParaRecoveryContext& context) {
  auto parsed = nlohmann::json::parse(items_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return knowledge_error("recovered PARA items are malformed");
  const std::vector<nlohmann::json> items(parsed.begin(), parsed.end());
  if (auto bounded = check_items_bounds(items); !bounded) return bounded;
  // No authority handed in: nothing recovered may be published.
  if (!context.authorize_items) return knowledge_error("PARA publication source is no longer strictly authorized");
  return context.authorize_items(items_json);
}

bool captured_member_unretained(const fs::path& capture, const ParaFileProof& proof) {
  return !captured_member_state(pfs::join_name(capture, "summary.md"), proof).has_value();
}

std::expected<void, KnowledgeError> check_captured_member(const fs::path& member, const ParaFileProof& proof,
                                                          const ParaTransactionManifest& record,
                                                          const fs::path& target) {
  using Kind = CapturedMemberState::Kind;
  auto state = captured_member_state(member, proof);
  if (!state) return std::unexpected(state.error());
  if (state->kind == Kind::ZeroTombstone) {
    // Emptied already: only a transaction whose final layout stands may have done that.
    if (auto final_state = verify_retained_generation(record, target); !final_state) return final_state;
    auto again = captured_member_state(member, proof);
    if (!again || again->kind != Kind::ZeroTombstone)
      return knowledge_error("PARA retirement tombstone changed during successor proof");
    return {};
  }

  const KnowledgeCapture& capture = state->capture;
  auto held = verify_capture_before_retirement(member, capture);
  if (!held) return knowledge_error(held.error());
  if (!*held) return knowledge_error("knowledge capture name, links, or content changed before exact retirement");
  const int fd = (*held)->get();
  auto first = fd_identity(fd);
  auto second = fd_identity(fd);
  if (!first || !second) return knowledge_error("knowledge capture identity is unavailable");
  auto named = open_regular_file(member);
  if (!named) return knowledge_error("knowledge capture name changed before exact retirement");
  auto named_identity = fd_identity(named->get());
  if (!named_identity || *first != *second || *first != *named_identity || first->links != 1 ||
      !same_open_file(fd, named->get()) || first->device != capture.device || first->inode != capture.inode)
    return knowledge_error("knowledge capture name, links, or content changed before exact retirement");

  if (auto final_state = verify_retained_generation(record, target); !final_state) return final_state;
  if (!attest_publication(member, fd, capture.bytes))
    return knowledge_error("knowledge capture changed at the exact retirement boundary/content boundary");
  auto again = captured_member_state(member, proof);
  if (!again) return std::unexpected(again.error());
  if (again->kind == Kind::ZeroTombstone)
    return knowledge_error("PARA captured member was not retained as exact manifest bytes");
  return {};
}

namespace {

// A retained capture journal with no capture left is over once the person holds what
// the transaction ends with, or, after a rollback put the capture back, the old
// generation: nothing private remains to scrub, so the journal is emptied.
std::expected<void, KnowledgeError> finish_without_capture(const fs::path& people_directory,
                                                           const fs::path& private_namespace,
                                                           const OpenParaJournal& journal) {
  const fs::path target = pfs::join_name(people_directory, journal.record.target_name);
  if (!matches_generation_proof(target, journal.record.old)) {
    if (auto final_state = verify_retained_generation(journal.record, target); !final_state) return final_state;
  }
  if (auto gone = ensure_destination_absent(pfs::join_name(private_namespace, journal.record.capture_name)); !gone)
    return knowledge_error(gone.error());
  auto bytes = encode_para_journal(journal.record);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto attested = attest_publication(journal.path, journal.handle.get(), *bytes); !attested)
    return knowledge_error(attested.error());
  if (auto emptied = truncate_retried(journal.handle.get()); !emptied) return knowledge_error(emptied.error());
  if (auto synced = full_sync_fd(journal.handle.get()); !synced) return knowledge_error(synced.error());
  return sync_all({private_namespace});
}

std::expected<void, KnowledgeError> scrub_completed(const fs::path& people_directory,
                                                    const fs::path& private_namespace,
                                                    const OpenParaJournal& journal) {
  return recover_completed_capture(people_directory, private_namespace, journal.path, journal.handle.get(),
                                   journal.record);
}

// The old generation goes back to its public name, then the rollback is reported: the
// caller must not go on as if the rewrite had happened.
std::expected<void, KnowledgeError> roll_back(const fs::path& people_directory, OpenParaJournal& journal,
                                              const fs::path& target, const fs::path& capture) {
  auto old = verify_generation_proof(capture, journal.record.old);
  if (!old) return refusal(stage_unavailable);
  auto claimed = claim_generation(capture, target, old->directory.get());
  if (!claimed) return std::unexpected(claimed.error());
  if (*claimed == GenerationClaim::NotClaimed)
    return knowledge_error("PARA transaction capture changed before safe restoration");
  if (auto synced = sync_all({people_directory}); !synced) return synced;
  pfs::seam::reach("knowledge.recovery_rolled_back");
  if (auto retained = retain_completed_transaction(journal, people_directory, finish_without_capture); !retained)
    return retained;
  return refusal(stage_unavailable);
}

// The staged successor is moved to the public name; one that does not prove itself
// there is moved aside privately and staged afresh, and the failure says where.
std::expected<void, KnowledgeError> publish_stage(const fs::path& private_namespace, const ParaRecoveryContext& context,
                                                  const ParaTransactionManifest& record, const fs::path& target,
                                                  ParaPersonInspection& stage, const fs::path& stage_path) {
  std::vector<SuccessorMember> members = {{"items.json", stage.items.bytes}};
  if (stage.summary) members.emplace_back("summary.md", stage.summary->bytes);
  if (auto authorized = authorize_recovered_items(stage.items.bytes, context); !authorized) return authorized;
  auto claimed = claim_generation(stage_path, target, stage.directory.get());
  if (!claimed) return std::unexpected(claimed.error());
  if (*claimed == GenerationClaim::NotClaimed)
    return knowledge_error("PARA recovered stage changed before publication");
  pfs::seam::reach("knowledge.recovery_stage_published");
  if (matches_generation_proof(target, *record.intended)) return {};

  auto quarantined = claim_failed_generation(target, private_namespace, stage.directory.get());
  const std::string claim_text = !quarantined    ? quarantined.error().message
                                 : *quarantined ? (*quarantined)->string()
                                                : std::string("winner preserved");
  auto restaged = stage_successor_generation(private_namespace, target.native(), members);
  const std::string stage_text = restaged ? restaged->path.string() : restaged.error().message;
  return knowledge_error(
      fmt::format("PARA recovered successor proof failed; failed claim: {}; intended retention: {}; {}", claim_text,
                  stage_text, "transaction manifest was retained because captured members were not retired"));
}

std::expected<void, KnowledgeError> recover_capture_transaction(const fs::path& people_directory,
                                                                const fs::path& private_namespace,
                                                                const ParaRecoveryContext& context,
                                                                OpenParaJournal& journal) {
  const ParaTransactionManifest& r = journal.record;
  if (!valid_capture_record(r, private_namespace, journal.path)) return refusal(invalid_manifest);
  const fs::path target = pfs::join_name(people_directory, r.target_name);
  const fs::path capture = pfs::join_name(private_namespace, r.capture_name);

  const bool held_old = matches_generation_proof(target, r.old);
  const bool held_intended = r.intended && matches_generation_proof(target, *r.intended);
  if (!held_old && !held_intended && !absent(target))
    return knowledge_error("PARA transaction target is occupied by an unproven generation");

  if (held_old && !held_intended) {
    // The crash came before the old generation was captured: capture it now.
    if (!absent(capture)) return knowledge_error("PARA transaction capture name is unexpectedly occupied");
    auto old = verify_generation_proof(target, r.old);
    if (!old) return std::unexpected(old.error());
    auto claimed = claim_generation(target, capture, old->directory.get());
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed == GenerationClaim::NotClaimed)
      return knowledge_error("PARA transaction old generation changed before recovery claim");
    pfs::seam::reach("knowledge.recovery_old_captured");
  }
  if (auto shaped = verify_capture_directory_proof(capture, r.old.entry_names); !shaped) return shaped;

  if (!held_intended) {
    if (!r.stage_name || !r.intended) {
      if (!absent(target)) return knowledge_error("PARA deletion transaction target changed during recovery");
    } else {
      const fs::path stage_path = pfs::join_name(private_namespace, *r.stage_name);
      auto stage = verify_generation_proof(stage_path, *r.intended);
      if (!stage) {
        if (!absent(target)) return refusal(stage_unavailable);
        auto elsewhere = find_private_generation(private_namespace, *r.intended);
        if (!elsewhere) return std::unexpected(elsewhere.error());
        if (*elsewhere) return {};
        return roll_back(people_directory, journal, target, capture);
      }
      if (auto published = publish_stage(private_namespace, context, r, target, *stage, stage_path); !published)
        return published;
    }
  }

  if (r.intended) {
    auto published = verify_generation_proof(target, *r.intended);
    if (!published) return std::unexpected(published.error());
    if (!authorize_recovered_items(published->items.bytes, context)) {
      // Revoked since the transaction began: out of the public tree, journal kept.
      auto quarantined = claim_failed_generation(target, private_namespace, published->directory.get());
      if (!quarantined) return std::unexpected(quarantined.error());
      if (!*quarantined) return knowledge_error("revoked recovered PARA generation changed before private quarantine");
      pfs::seam::reach("knowledge.recovery_revoked_quarantined");
      return sync_all({people_directory, private_namespace});
    }
  }

  if (auto checked = check_captured_member(pfs::join_name(capture, "items.json"), r.old.items, r, target); !checked)
    return checked;
  if (r.old.summary) {
    if (auto checked = check_captured_member(pfs::join_name(capture, "summary.md"), *r.old.summary, r, target);
        !checked)
      return checked;
  }
  if (auto shaped = verify_capture_directory_proof(capture, r.old.entry_names); !shaped) return shaped;
  if (r.old.summary && captured_member_unretained(capture, *r.old.summary))
    return knowledge_error("PARA transaction cannot complete before every member is exactly retained");

  if (auto final_state = target_matches_intended(r, target); !final_state) return final_state;
  if (auto synced = sync_all({capture, people_directory, private_namespace}); !synced) return synced;
  return retain_completed_transaction(journal, people_directory, scrub_completed);
}

}  // namespace

std::expected<void, KnowledgeError> recover_retained_transaction(const fs::path& people_directory,
                                                                 const fs::path& private_namespace,
                                                                 const OpenParaJournal& journal) {
  const ParaTransactionManifest& r = journal.record;
  // Without a capture there is nothing to scrub (a rollback moved it back, or it is
  // gone); a listing of it would fail every later pass.
  if (plain_component(r.target_name) && plain_component(r.capture_name) &&
      absent(pfs::join_name(private_namespace, r.capture_name)))
    return finish_without_capture(people_directory, private_namespace, journal);
  return scrub_completed(people_directory, private_namespace, journal);
}

std::expected<void, KnowledgeError> recover_para_transaction(const fs::path& people_directory,
                                                             const fs::path& private_namespace,
                                                             const ParaRecoveryContext& context,
                                                             OpenParaJournal& journal) {
  switch (journal.record.schema) {
    case 1: return recover_capture_transaction(people_directory, private_namespace, context, journal);
    case 2: return recover_recyclable_transaction(people_directory, private_namespace, context, journal);
    default: return refusal(invalid_manifest);
  }
}

}  // namespace orvane::knowledge
