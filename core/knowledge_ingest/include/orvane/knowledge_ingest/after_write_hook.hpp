// The after-write hook that carries a finished meeting's facts about its people into
// the knowledge folder. It reads the note's final text from disk and does nothing while
// the knowledge setting is off.
#pragma once

#include <memory>

#include "orvane/knowledge_ingest/update.hpp"
#include "orvane/note/after_write.hpp"

namespace orvane::knowledge_ingest {

// "knowledge update", with the fact extractor the caller hands in; facts written are
// logged and recorded as a `KnowledgeUpdated` event.
std::shared_ptr<const note::AfterWriteHook> knowledge_update_hook(KnowledgeServices services);

}  // namespace orvane::knowledge_ingest
