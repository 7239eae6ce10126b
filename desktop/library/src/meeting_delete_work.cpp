// The meeting deletion's file work over the Library's checks, the idle capture
// reservation, the pid files and job queue, and core's two mutations: the journaled
// deletion and the journaled archive move that `pellum delete` makes too.
#include "orvane/desktop_library/meeting_delete_work.hpp"

#include <fmt/format.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/finished_output.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_library::commands {

namespace {

namespace fs = std::filesystem;
namespace mdel = note::meeting_delete;

using Answer = std::expected<std::string, mdel::DeleteError>;

std::unexpected<mdel::DeleteError> failed(std::string text) {
  return std::unexpected(mdel::DeleteError(mdel::DeleteError::Message{std::move(text)}));
}

// A note of the Library: a named Markdown file, reached through no hidden folder.
bool library_note(const fs::path& relative) {
  if (relative.empty() || relative.filename().empty()) return false;
  for (const auto& part : relative)
    if (part.native().empty() || part.native().front() == '.') return false;
  return !relative.stem().empty() && desktop_state::commands::markdown_name(relative.filename());
}

// Anything recording or processing, in this process or another.
bool capture_or_processing_runs() {
  if (desktop_main::commands::live_recording_owner()) return true;
  if (storage::pid::read_processing_status().processing) return true;
  if (!jobs::display_jobs(1, false).empty()) return true;
  return storage::pid::holder(base::data_dir() / base::data_files::dictation_pid).has_value();
}

std::optional<std::string> share_key(const MeetingDeleteServices& services, const fs::path& note) {
  return services.meeting_share_key ? services.meeting_share_key(note) : std::nullopt;
}

void forget_share(const MeetingDeleteServices& services, const std::optional<std::string>& key) {
  if (key && services.forget_share) services.forget_share(*key);
}

// The canonical path, and the given one when it reads differently.
void dismiss_notices(const fs::path& note, std::string_view given) {
  jobs::dismiss_notices_for_output(note);
  if (given != note.native()) jobs::dismiss_notices_for_output(fs::path(given));
}

Answer delete_for_good(const MeetingDeleteRequest& request, const fs::path& note, desktop_state::AppState& state,
                       const MeetingDeleteServices& services) {
  const auto key = share_key(services, note);
  auto deleted = mdel::delete_meeting(fs::path(request.path), request.with_audio);
  if (!deleted) {
    const mdel::DeleteRecovery* report = deleted.error().report();
    if (report == nullptr) return std::unexpected(std::move(deleted.error()));
    // Only retired files have left the library; any other failure keeps the meeting.
    if (report->disposition == mdel::disposition_retired) {
      forget_share(services, key);
      dismiss_notices(note, request.path);
    }
    return std::unexpected(std::move(deleted.error()));
  }
  if (request.with_audio) jobs::delete_captures_for_output(note);
  (void)desktop_recording::commands::take_latest_output(*state.latest_output, note.native());
  if (request.path != note.native())
    (void)desktop_recording::commands::take_latest_output(*state.latest_output, request.path);
  forget_share(services, key);
  dismiss_notices(note, request.path);
  return fmt::format("Deleted: {}", request.display);
}

// The note's audio beside it that is safe to move (a link or a file with a second
// link stays where it is). Its re-summarize backups, which hold its text, the archive
// adds itself once it has settled what an earlier archive of the note left.
std::vector<fs::path> archive_group(const search::AuthorizedMeeting& mutation, bool with_audio) {
  std::vector<fs::path> group;
  if (with_audio)
    for (const auto& candidate : note::meeting_audio_artifact_paths(mutation.path()))
      if (!base::util::same_path(candidate, mutation.path()) && mutation.check_sibling(candidate))
        group.push_back(candidate);
  return group;
}

Answer archive(const MeetingDeleteRequest& request, const fs::path& note, const config::Config& config,
               const MeetingDeleteServices& services) {
  const auto key = share_key(services, note);
  // The user asked for this very note in the window: a restricted one is theirs to move.
  auto mutation = search::open_authorized_meeting(note, config, true);
  if (!mutation) return failed(mutation.error().text());
  auto held = note::MeetingMutation::existing(mutation->path());
  if (!held) return failed(held.error().text());
  const auto group = archive_group(*mutation, request.with_audio);
  if (auto archived = mutation->archive_group(*held, group); !archived) return failed(archived.error().text());
  forget_share(services, key);
  jobs::dismiss_notices_for_output(note);
  return fmt::format("Archived: {}", request.display);
}

}  // namespace

Answer run_meeting_delete(const MeetingDeleteRequest& request, [[maybe_unused]] MeetingDeleteClaims claims,
                          desktop_state::AppState& state, const MeetingDeleteServices& services) {
  // `claims` dies with this frame, on every path out of it.
  const config::Config config = services.settings->load();
  // An archive of this note cut short is settled first: the note is then whole where
  // the checks below look for it, or whole in the archive, where it was going.
  auto settled = search::recover_interrupted_archive(fs::path(request.path), config);
  if (!settled) return failed(settled.error().text());
  if (*settled == search::ArchiveRecovery::archived && !request.force) {
    forget_share(services, share_key(services, fs::path(request.path)));
    jobs::dismiss_notices_for_output(fs::path(request.path));
    return fmt::format("Archived: {}", request.display);
  }
  auto meetings = desktop_state::commands::canonical_path(config.output_dir.native());
  if (!meetings) return failed(meetings.error().message());
  auto note = desktop_state::commands::canonical_path(request.path);
  if (!note) return failed(note.error().message());
  if (!desktop_state::commands::inside_folder(*note, *meetings)) return failed(std::string(outside_library));
  if (!library_note(note->lexically_relative(*meetings))) return failed(std::string(choose_library_note));

  auto reservation = copilot::IdleCaptureDeletionReservation::acquire();
  if (!reservation)
    return std::unexpected(mdel::recovery_error(fs::path(request.path), request.with_audio, reservation.error().text()));
  if (capture_or_processing_runs()) return failed(std::string(desktop_recording::commands::meeting_delete_refusal));
  if (request.force) return delete_for_good(request, *note, state, services);
  return archive(request, *note, config, services);
}

}  // namespace orvane::desktop_library::commands
