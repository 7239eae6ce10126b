#include "para_journal.hpp"

#include "orvane/base/json/fixed_bytes.hpp"

namespace orvane::knowledge {

using json::defaulted;
using json::optional;
using json::required;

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
          optional("journal_state", &M::journal_state),
          defaulted("baseline_deleted", &M::baseline_deleted),
          defaulted("baseline_parked", &M::baseline_parked),
          optional("prior_sequence", &M::prior_sequence),
      }};
  return r;
}

json::Read<ParaTransactionManifest> read_para_journal(std::string_view bytes) {
  return json::read<ParaTransactionManifest>(bytes);
}

std::string encode_para_journal(const ParaTransactionManifest& manifest) { return json::dump(json::write(manifest)); }

}  // namespace orvane::knowledge
