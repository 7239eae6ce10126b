#include "orvane/knowledge_ingest/after_write_hook.hpp"

#include <spdlog/spdlog.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/events/log.hpp"

namespace orvane::knowledge_ingest {

namespace {

class KnowledgeUpdateHook final : public note::AfterWriteHook {
 public:
  explicit KnowledgeUpdateHook(KnowledgeServices services) : services_(std::move(services)) {}
  std::string_view name() const override { return "knowledge update"; }
  note::AfterWriteTiming timing() const override { return note::AfterWriteTiming::Final; }
  bool reads_note_file() const override { return true; }
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& written) const override {
    if (!written.config.knowledge.enabled) return {};
    auto updated = update_from_meeting(written.path, written.frontmatter, written.transcript, written.config,
                                       services_);
    if (!updated) return std::unexpected(note::AfterWriteError{"knowledge update failed", updated.error().text()});
    if (updated->facts_written == 0) return {};
    spdlog::info("knowledge base updated output={}", base::text::to_valid_utf8(written.path.string()));
    events::append_event(events::KnowledgeUpdated{written.path.string(), updated->facts_written, updated->facts_skipped,
                                                  std::move(updated->people)});
    return {};
  }

 private:
  KnowledgeServices services_;
};

}  // namespace

std::shared_ptr<const note::AfterWriteHook> knowledge_update_hook(KnowledgeServices services) {
  return std::make_shared<KnowledgeUpdateHook>(std::move(services));
}

}  // namespace orvane::knowledge_ingest
