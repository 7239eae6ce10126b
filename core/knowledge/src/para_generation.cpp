#include "para_generation.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <nlohmann/json.hpp>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs/seam.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::string_view items_name = "items.json";
constexpr std::string_view summary_name = "summary.md";
constexpr std::string_view mismatch = "PARA generation did not match its durable transaction proof";
constexpr std::string_view exceeded = "PARA successor exceeded the aggregate reconciliation byte bound";
constexpr int stage_name_attempts = 100;

std::unexpected<KnowledgeError> failed(std::string_view step, const IoError& error) {
  return knowledge_error(fmt::format("private PARA {} failed: {}", step, error.text()));
}

const SuccessorMember* member_named(const std::vector<SuccessorMember>& members, std::string_view name) {
  for (const auto& member : members)
    if (member.first == name) return &member;
  return nullptr;
}

bool private_generation_name(const std::string& name) {
  return base::text::valid_utf8(name) &&
         (name.starts_with(publish_name_prefix) || name.starts_with(capture_name_prefix) ||
          name.starts_with(failed_name_prefix));
}

// Stops before anything is created while recovery still has its hands full.
std::expected<void, KnowledgeError> check_generation_capacity(const fs::path& private_namespace) {
  auto listed = scan_directory_bounded(private_namespace, private_namespace_scan_bound);
  if (!listed) {
    // A namespace not made yet holds nothing; it is prepared next.
    if (listed.error().kind() == IoErrorKind::NotFound) return {};
    if (listed.error().kind() == IoErrorKind::InvalidData)
      return knowledge_error("PARA people directory exceeded its bounded entry scan");
    return knowledge_error(listed.error().text());
  }
  std::size_t count = 0;
  for (const auto& name : *listed)
    if (private_generation_name(name)) ++count;
  if (count >= private_generation_bound)
    return knowledge_error("PARA person generation recovery capacity is exhausted");
  return {};
}

// A fresh owner-private staging directory, under the first free unique name.
std::expected<std::pair<fs::path, pfs::BoundRecoveryDirectory>, KnowledgeError> allocate_stage(
    const pfs::BoundRecoveryDirectory& space, const fs::path& private_namespace, std::string_view seed) {
  for (int counter = 0; counter < stage_name_attempts; ++counter) {
    const fs::path candidate =
        unique_private_name(private_namespace, publish_name_prefix, seed, static_cast<std::uint64_t>(counter));
    const std::string name = candidate.filename().native();
    if (name.empty()) return knowledge_error("PARA stage has no name");
    auto child = space.bind_private_child(name);
    if (child) return std::pair{candidate, std::move(*child)};
    if (child.error().kind() != IoErrorKind::AlreadyExists) return failed("stage allocation", child.error());
  }
  return knowledge_error("could not allocate a private PARA successor generation");
}

std::expected<void, KnowledgeError> write_member(int stage, const fs::path& stage_path, const SuccessorMember& member) {
  const int fd = ::openat(stage, member.first.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed("member creation", IoError::last_os_error());
  const pfs::Handle created(fd);
  if (::fchmod(created.get(), 0600) != 0) return failed("member permission check", IoError::last_os_error());
  if (auto r = base::util::write_all(created.get(), member.second); !r) return failed("member write", r.error());
  if (auto r = full_sync_fd(created.get()); !r) return failed("member durability", r.error());
  if (auto r = attest_publication(pfs::join_name(stage_path, member.first), created.get(), member.second); !r)
    return failed("member attestation", r.error());
  return {};
}

}  // namespace

std::expected<std::string, KnowledgeError> encode_para_items(const std::vector<nlohmann::json>& items) {
  for (const auto& item : items)
    if (!json_depth(item, 1)) return knowledge_error("PARA person exceeded the reconciliation JSON depth bound");
  std::string bytes;
  try {
    bytes = nlohmann::json(items).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::bad_alloc&) {
    return knowledge_error("bounded JSON allocation failed");
  } catch (const nlohmann::json::exception&) {
    return knowledge_error("PARA items could not be encoded as UTF-8 JSON");
  }
  if (bytes.size() > para_items_byte_bound)
    return knowledge_error("knowledge reconciliation JSON exceeded its byte bound");
  return bytes;
}

std::expected<ParaFileProof, KnowledgeError> file_proof_of(std::string_view bytes) {
  auto digest = pfs::sha256_of(bytes);
  if (!digest) return knowledge_error(digest.error().text());
  return ParaFileProof{bytes.size(), *digest};
}

bool proof_matches_bytes(std::string_view bytes, const ParaFileProof& proof) {
  if (bytes.size() != proof.len) return false;
  auto digest = pfs::sha256_of(bytes);
  return digest && *digest == proof.sha256;
}

std::expected<ParaGenerationProof, KnowledgeError> generation_proof_of(const std::set<std::string>& entry_names,
                                                                       std::string_view items,
                                                                       const std::optional<std::string>& summary) {
  ParaGenerationProof proof;
  for (const auto& name : entry_names) {
    if (!base::text::valid_utf8(name)) return knowledge_error("PARA transaction cannot encode a non-UTF-8 entry");
    proof.entry_names.push_back(name);  // a std::set is already in ascending byte order
  }
  auto items_proof = file_proof_of(items);
  if (!items_proof) return std::unexpected(items_proof.error());
  proof.items = *items_proof;
  if (summary) {
    auto summary_proof = file_proof_of(*summary);
    if (!summary_proof) return std::unexpected(summary_proof.error());
    proof.summary = *summary_proof;
  }
  return proof;
}

std::expected<void, KnowledgeError> proof_matches_generation(const ParaGenerationProof& proof,
                                                             const std::set<std::string>& entry_names,
                                                             std::string_view items,
                                                             const std::optional<std::string>& summary) {
  // As sets: a proof that lists a name twice can never match.
  const std::set<std::string> proved(proof.entry_names.begin(), proof.entry_names.end());
  const bool same = entry_names.size() == proof.entry_names.size() && proved == entry_names &&
                    proof_matches_bytes(items, proof.items) && summary.has_value() == proof.summary.has_value() &&
                    (!summary || proof_matches_bytes(*summary, *proof.summary));
  if (!same) return knowledge_error(std::string(mismatch));
  return {};
}

std::expected<ParaGenerationProof, KnowledgeError> successor_generation_proof(
    const std::vector<SuccessorMember>& members) {
  const auto* items = member_named(members, items_name);
  if (items == nullptr) return knowledge_error("PARA successor proof has no items.json");
  const auto* summary = member_named(members, summary_name);
  if (summary == nullptr) return knowledge_error("PARA successor proof has no summary.md");
  return generation_proof_of({std::string(items_name), std::string(summary_name)}, items->second, summary->second);
}

std::expected<std::vector<SuccessorMember>, KnowledgeError> check_successor_byte_bound(std::string items,
                                                                                       std::string summary) {
  if (items.size() > successor_byte_bound || summary.size() > successor_byte_bound - items.size())
    return knowledge_error(std::string(exceeded));
  std::vector<SuccessorMember> members;
  members.emplace_back(std::string(items_name), std::move(items));
  members.emplace_back(std::string(summary_name), std::move(summary));
  return members;
}

std::expected<StagedSuccessor, KnowledgeError> stage_successor_generation(const fs::path& private_namespace,
                                                                          std::string_view seed,
                                                                          const std::vector<SuccessorMember>& members) {
  const auto* items = member_named(members, items_name);
  if (items == nullptr) return knowledge_error("PARA intended generation lost its items.json proof");
  const auto* summary = member_named(members, summary_name);
  if (summary == nullptr) return knowledge_error("PARA intended generation lost its summary.md proof");
  if (items->second.size() > successor_byte_bound ||
      summary->second.size() > successor_byte_bound - items->second.size())
    return knowledge_error(std::string(exceeded));
  const std::vector<SuccessorMember> written{*items, *summary};

  if (auto r = check_generation_capacity(private_namespace); !r) return std::unexpected(r.error());
  auto space = pfs::BoundRecoveryDirectory::prepare_owner_private(private_namespace);
  if (!space) return knowledge_error(space.error().text());
  if (auto r = space->chain().attest(); !r) return knowledge_error(r.error().text());

  auto allocated = allocate_stage(*space, private_namespace, seed);
  if (!allocated) return std::unexpected(allocated.error());
  auto& [stage_path, stage] = *allocated;
  const std::string stage_name = stage_path.filename().native();
  auto identity = stage.recovery_directory_proof();
  if (!identity) return failed("stage identity proof", identity.error());

  // Reopened from a fresh handle on the namespace: the directory we write into is the
  // one just made, owner-only, wherever the namespace handle came from.
  auto parent = open_directory(private_namespace);
  if (!parent) return failed("parent reopen", parent.error());
  auto reopened = pfs::open_no_follow_at(parent->get(), stage_name, O_RDONLY | O_DIRECTORY);
  if (!reopened) return failed("stage reopen", reopened.error());
  if (auto r = pfs::verify_reopened_private_directory(*identity, reopened->get()); !r)
    return failed("stage handle comparison", r.error());
  if (auto r = space->chain().attest(); !r) return failed("parent recheck", r.error());

  for (const auto& member : written)
    if (auto r = write_member(reopened->get(), stage_path, member); !r) return std::unexpected(r.error());
  pfs::seam::reach("knowledge.stage_members_written");
  if (auto r = space->chain().attest(); !r) return failed("parent final recheck", r.error());
  if (auto r = full_sync_fd(reopened->get()); !r) return knowledge_error(r.error().text());
  if (auto r = full_sync_path(private_namespace); !r) return knowledge_error(r.error().text());
  if (auto r = attest_successor_directory(stage_path, reopened->get(), written); !r)
    return failed("successor final attestation", r.error());
  return StagedSuccessor{stage_path, std::move(*reopened), written};
}

}  // namespace orvane::knowledge
