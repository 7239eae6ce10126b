#include "para_journal.hpp"

#include "para_digest.hpp"

#include <fmt/format.h>

#include <limits>
#include <new>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/fixed_bytes.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using json::defaulted;
using json::optional;
using json::required;

namespace {

constexpr std::string_view sequence_overflowed = "PARA recyclable journal sequence overflowed";
constexpr std::uint64_t sequence_top = std::numeric_limits<std::uint64_t>::max();

// The state is a plain string or null: the kit's enumerations also take the tagged
// object form (`{"active":null}`), which no journal writer ever produced.
struct JournalStateCodec {
  static json::Read<JournalState> read(json::Reader& r) {
    if (r.peek() != '"') return std::unexpected(r.invalid_type_here("a journal state string"));
    return json::Codec<JournalState>::read(r);
  }
  static void write_into(JournalState v, json::Json& out) { json::Codec<JournalState>::write_into(v, out); }
};

}  // namespace

const json::Record<QmdObjectIdentity>& QmdObjectIdentity::json_record() {
  static const json::Record<QmdObjectIdentity> r{
      "QmdObjectIdentity",
      {
          required("scope", &QmdObjectIdentity::scope),
          required("object", &QmdObjectIdentity::object),
      }};
  return r;
}

const json::Record<ParaFileProof>& ParaFileProof::json_record() {
  static const json::Record<ParaFileProof> r{
      "ParaFileProof",
      {
          required("len", &ParaFileProof::len),
          required<json::FixedBytesCodec<32>>("sha256", &ParaFileProof::sha256),
      }};
  return r;
}

const json::Record<ParaGenerationProof>& ParaGenerationProof::json_record() {
  static const json::Record<ParaGenerationProof> r{
      "ParaGenerationProof",
      {
          required("entry_names", &ParaGenerationProof::entry_names),
          required("items", &ParaGenerationProof::items),
          optional("summary", &ParaGenerationProof::summary),
      }};
  return r;
}

const json::Record<ParaTransactionManifest>& ParaTransactionManifest::json_record() {
  using M = ParaTransactionManifest;
  static const json::Record<M> r{
      "ParaTransactionManifest",
      {
          required("schema", &M::schema),
          required("target_name", &M::target_name),
          optional("stage_name", &M::stage_name),
          required("capture_name", &M::capture_name),
          required("old", &M::old),
          optional("intended", &M::intended),
          optional("slot_directory_identity", &M::slot_directory_identity),
          optional("slot_items_identity", &M::slot_items_identity),
          optional("slot_summary_identity", &M::slot_summary_identity),
          defaulted("sequence", &M::sequence),
          optional<json::OptionalCodec<JournalStateCodec>>("journal_state", &M::journal_state),
          defaulted("baseline_deleted", &M::baseline_deleted),
          defaulted("baseline_parked", &M::baseline_parked),
          optional("prior_sequence", &M::prior_sequence),
      }};
  return r;
}

json::Read<ParaTransactionManifest> read_para_journal(std::string_view bytes) {
  return json::read<ParaTransactionManifest>(bytes);
}

std::expected<std::string, KnowledgeError> encode_para_journal(const ParaTransactionManifest& manifest) {
  std::string bytes;
  try {
    // Strict: a replaced byte would read back as another target or entry name.
    bytes = json::write(manifest).dump(2, ' ', false, json::Json::error_handler_t::strict);
  } catch (const std::bad_alloc&) {
    return knowledge_error("bounded JSON allocation failed");
  } catch (const nlohmann::json::exception&) {
    return knowledge_error("PARA transaction cannot encode a non-UTF-8 entry");
  }
  if (bytes.size() > para_journal_byte_bound)
    return knowledge_error("knowledge reconciliation JSON exceeded its byte bound");
  return bytes;
}

std::expected<RecyclableNames, KnowledgeError> recyclable_names(const fs::path& private_namespace,
                                                                std::string_view target_name) {
  if (!pfs::validate_entry_name(target_name)) return knowledge_error("PARA recyclable target name is invalid");
  auto hex = para_name_digest(target_name);
  if (!hex) return std::unexpected(hex.error());
  const std::string stem = fmt::format("{}v2-{}", journal_name_prefix, *hex);
  return RecyclableNames{pfs::join_name(private_namespace, stem + ".a"), pfs::join_name(private_namespace, stem + ".b"),
                         pfs::join_name(private_namespace, std::string(slot_name_prefix) + *hex),
                         pfs::join_name(private_namespace, std::string(parked_name_prefix) + *hex)};
}

fs::path legacy_journal_path(const fs::path& private_namespace, std::string_view target_name) {
  return pfs::join_name(private_namespace, std::string(journal_name_prefix) + hex16(base::text::fnv1a_64(target_name)));
}

std::expected<std::uint64_t, KnowledgeError> active_sequence_after(std::uint64_t terminal) {
  if (terminal == sequence_top) return knowledge_error(std::string(sequence_overflowed));
  return terminal + 1;
}

std::expected<std::uint64_t, KnowledgeError> completed_sequence_after(std::uint64_t active) {
  if (active == sequence_top) return knowledge_error(std::string(sequence_overflowed));
  return active + 1;
}

std::expected<std::uint64_t, KnowledgeError> rebaseline_sequence_after(std::uint64_t terminal) {
  if (terminal > sequence_top - 2) return knowledge_error(std::string(sequence_overflowed));
  return terminal + 2;
}

bool is_terminal(const ParaTransactionManifest& record) {
  return record.journal_state == JournalState::Baseline || record.journal_state == JournalState::Completed;
}

bool is_direct_predecessor(const ParaTransactionManifest& current, const ParaTransactionManifest& companion) {
  if (companion.journal_state == JournalState::Active)
    return current.sequence >= 1 && companion.sequence == current.sequence - 1;
  return is_terminal(companion) && current.sequence >= 2 && companion.sequence == current.sequence - 2;
}

}  // namespace orvane::knowledge
