#include "orvane/pipeline/notes_hooks.hpp"

#include "orvane/notes/daily_notes.hpp"
#include "orvane/notes/vault.hpp"
#include "orvane/pipeline/meeting_run.hpp"

namespace orvane::pipeline {

// The front matter is the note's own record of its kind and date; the title is the
// one the note was finally written with.
AfterWriteHook daily_note_backlink_hook() {
  return AfterWriteHook{std::string(hooks::daily_note_backlink), [](const MeetingRun& run) -> HookAnswer {
                          const note::markdown::Frontmatter& fm = run.frontmatter;
                          const notes::daily_notes::NoteRef note{
                              run.written.path, run.written.title.empty() ? fm.title : run.written.title, fm.type};
                          std::optional<std::string_view> summary;
                          if (run.summary.slots.formatted_summary) summary = *run.summary.slots.formatted_summary;
                          auto linked = notes::daily_notes::append_backlink(note, fm.date, summary, &fm,
                                                                            run.config.daily_notes);
                          if (!linked) return std::unexpected(ServiceError::Failed{linked.error().text()});
                          return HookReport{};
                        }};
}

AfterWriteHook vault_sync_hook() {
  return AfterWriteHook{std::string(hooks::vault_sync), [](const MeetingRun& run) -> HookAnswer {
                          auto copied = notes::vault::sync_file(run.written.path, run.config);
                          if (!copied) return std::unexpected(ServiceError::Failed{copied.error().text()});
                          HookReport report;
                          report.copied_to = *copied;
                          return report;
                        }};
}

}  // namespace orvane::pipeline
