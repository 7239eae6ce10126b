#include "para_reconcile.hpp"

#include <sys/stat.h>

namespace orvane::knowledge_ingest {

std::expected<std::uint64_t, knowledge::KnowledgeError> reconcile_para_layout(const config::Config& config,
                                                                              const knowledge::SourceRecords&,
                                                                              const knowledge::SourceSet&,
                                                                              knowledge::FactClassifier) {
  const std::filesystem::path people = config.knowledge.path / "areas" / "people";
  struct stat followed {};
  if (::stat(people.c_str(), &followed) != 0) return 0;
  // PARA persons are only ever rewritten through their journaled fixed slots, which
  // this build does not have yet: refuse rather than report them reconciled.
  return knowledge::knowledge_error("PARA person reconciliation is not available in this build");
}

}  // namespace orvane::knowledge_ingest
