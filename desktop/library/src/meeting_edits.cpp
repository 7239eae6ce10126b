// The meeting view's section edit and post-meeting annotation: the note resolved in the
// library, the change slot claimed with its canonical path, and the note's own edit
// (which takes the note's mutation lock) run on the blocking pool.
#include "orvane/desktop_library/meeting_edits.hpp"


#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/note_drafts.hpp"
#include "orvane/note/section_edit.hpp"
#include "pool_work.hpp"

namespace orvane::desktop_library::commands {

using desktop_state::commands::ResummarizeSlot;

namespace fs = std::filesystem;

namespace {

using seam = base::util::Seam<MeetingEditSeam>;
using Done = std::expected<void, LibraryError>;

// The note checked inside the configured library, and the slot claimed for it.
std::expected<std::pair<fs::path, SharedClaim>, LibraryError> claim_note(
    const std::shared_ptr<ResummarizeSlot>& slot, const MeetingEditServices& services,
    std::string_view path) {
  const config::Config config = services.settings->load();
  auto note = desktop_state::commands::resolve_meeting_note(path, config.output_dir);
  if (!note) return std::unexpected(LibraryError::NoteNotResolved{note.error().text()});
  auto claim = desktop_state::commands::claim_resummarize_slot(slot, *note);
  if (!claim) return std::unexpected(LibraryError::SlotBusy{claim.error().text()});
  return std::pair{std::move(*note), std::make_shared<desktop_state::commands::ResummarizeGuard>(std::move(*claim))};
}

template <class F>
Done run_claimed(const MeetingEditServices& services, SharedClaim claim, F work, std::string_view failed) {
  desktop_dispatch::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  auto done = await_claimed_work(pool, std::move(claim), std::move(work));
  if (!done) return std::unexpected(LibraryError::TaskFailed{std::string(failed), std::move(done.error())});
  return std::move(*done);
}

}  // namespace

Done update_meeting_section(const std::shared_ptr<ResummarizeSlot>& slot,
                            const MeetingEditServices& services, std::string_view path, std::string_view heading,
                            std::string_view expected, std::string_view content) {
  auto claimed = claim_note(slot, services, path);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  auto& [note, claim] = *claimed;
  auto work = [note, heading = std::string(heading), expected = std::string(expected),
               content = std::string(content)]() -> Done {
    seam::reach("section.write");
    auto edited = note::section_edit::update_ai_section(note, heading, expected, content);
    if (!edited) return std::unexpected(LibraryError::SectionNotEdited{std::move(edited.error())});
    return {};
  };
  return run_claimed(services, std::move(claim), std::move(work), "edit");
}

Done annotate_meeting(const std::shared_ptr<ResummarizeSlot>& slot,
                      const MeetingEditServices& services, std::string_view path, std::string_view text) {
  if (base::text::is_blank(text)) return std::unexpected(LibraryError::BlankAnnotation{});
  auto claimed = claim_note(slot, services, path);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  auto& [note, claim] = *claimed;
  auto work = [note, text = std::string(text)]() -> Done {
    seam::reach("annotation.write");
    auto added = jobs::note_drafts::annotate_meeting(note, text);
    if (!added) return std::unexpected(LibraryError::NotAnnotated{std::move(added.error())});
    return {};
  };
  return run_claimed(services, std::move(claim), std::move(work), "note");
}

}  // namespace orvane::desktop_library::commands
