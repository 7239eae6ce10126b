// The knowledge layer's provenance readers over outside bytes: the manifest (schema 4,
// and schema 3 taken over), the manifest file in its private store, the retired
// mirror's marker and the qmd ownership marker. Bad bytes are an error value or an
// untrusted empty manifest, never a crash; what is accepted is written back in a form
// that reads back as the same record (the manifest's bytes are canonical).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = orvane::json;
using namespace orvane::knowledge;

void require(bool holds) {
  if (!holds) std::abort();
}

// A record the reader took, written by the record kit and read again, is itself.
template <class T, class Reader>
void rereads(const T& record, Reader read) {
  const std::string text = json::write(record).dump(2, ' ', false, json::Json::error_handler_t::replace);
  auto again = read(text);
  require(again.has_value() && *again == record);
}

void manifest_is_canonical(std::string_view bytes) {
  auto manifest = read_provenance_manifest(bytes);
  if (!manifest) return;
  require(manifest->schema == provenance_schema);
  const std::string text = provenance_manifest_text(*manifest);
  auto again = read_provenance_manifest(text);
  require(again.has_value() && *again == *manifest);
  require(provenance_manifest_text(*again) == text);
}

// The file in its store reads as the text does: trusted and the same manifest, or
// untrusted and empty.
void file_reads_as_the_text(const orvane::storage::policy_fs::BoundRecoveryDirectory& store, const fs::path& folder,
                            std::string_view bytes) {
  const fs::path path = folder / std::string(provenance_manifest_name);
  orvane::test_support::write_text(path, std::string(bytes));
  ::chmod(path.c_str(), 0600);
  const KnowledgeProvenanceRead read = read_provenance_manifest(store);
  auto text = read_provenance_manifest(bytes);
  if (text) {
    require(read.trusted && read.manifest == *text);
  } else {
    require(!read.trusted && read.manifest == KnowledgeProvenanceManifest{});
  }
}

void markers(std::string_view bytes) {
  if (auto marker = read_mirror_marker(bytes)) rereads(*marker, read_mirror_marker);
  if (auto target = read_owned_target(bytes)) rereads(*target, read_owned_target);
  if (auto owned = owned_target_from_text(bytes)) {
    require(owned->schema == 1 && qmd_collection_name_is_valid(owned->target));
    rereads(*owned, owned_target_from_text);
  } else {
    require(owned.error().message == "QMD ownership marker was malformed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const fs::path folder = [] {
    const fs::path made = orvane::fuzz::Home::get().fresh("provenance-store");
    ::chmod(made.c_str(), 0700);
    return made;
  }();
  static const auto store = orvane::storage::policy_fs::BoundRecoveryDirectory::bind_existing(folder);
  require(store.has_value());

  manifest_is_canonical(bytes);
  file_reads_as_the_text(*store, folder, bytes);
  markers(bytes);
  return 0;
}
