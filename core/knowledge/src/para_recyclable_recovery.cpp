#include "para_recovery.hpp"

namespace orvane::knowledge {

// Until the fixed-slot steps are wired in, an interrupted recyclable transaction is
// left exactly as found and the pass stops on it.
std::expected<void, KnowledgeError> recover_recyclable_transaction(const std::filesystem::path&,
                                                                   const std::filesystem::path&,
                                                                   const ParaRecoveryContext&, OpenParaJournal&) {
  return knowledge_error("PARA recyclable transaction recovery is not available");
}

}  // namespace orvane::knowledge
