#include "orvane/notes/after_write_hooks.hpp"

#include "orvane/events/log.hpp"
#include "orvane/notes/daily_notes.hpp"
#include "orvane/notes/vault.hpp"

namespace orvane::notes {

namespace {

class DailyNoteBacklink final : public note::AfterWriteHook {
 public:
  std::string_view name() const override { return "daily-note backlink"; }
  bool reads_note_file() const override { return true; }
  // The front matter is the note's own record of its kind and date.
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& written) const override {
    if (!written.config.daily_notes.enabled) return {};
    const note::markdown::Frontmatter& fm = written.frontmatter;
    const daily_notes::NoteRef ref{written.path, written.title, fm.type};
    std::optional<std::string_view> summary;
    if (written.formatted_summary) summary = *written.formatted_summary;
    auto linked = daily_notes::append_backlink(ref, fm.date, summary, &fm, written.config.daily_notes);
    if (!linked) return std::unexpected(note::AfterWriteError{"failed to append daily note backlink", linked.error().text()});
    return {};
  }
};

class VaultSync final : public note::AfterWriteHook {
 public:
  std::string_view name() const override { return "vault sync"; }
  note::AfterWriteTiming timing() const override { return note::AfterWriteTiming::Final; }
  bool reads_note_file() const override { return true; }
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& written) const override {
    const config::Config& config = written.config;
    if (!config.vault.enabled) return {};
    auto copied = vault::sync_file(written.path, config);
    if (!copied) return std::unexpected(note::AfterWriteError{"vault sync failed", copied.error().text()});
    if (*copied) events::append_event(events::VaultSynced{written.path.string(), (*copied)->string(), config.vault.strategy});
    return {};
  }
};

}  // namespace

std::shared_ptr<const note::AfterWriteHook> daily_note_backlink_hook() { return std::make_shared<DailyNoteBacklink>(); }
std::shared_ptr<const note::AfterWriteHook> vault_sync_hook() { return std::make_shared<VaultSync>(); }

}  // namespace orvane::notes
