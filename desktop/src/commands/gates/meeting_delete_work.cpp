// The meeting deletion's file work over the Library's checks, the idle capture
// reservation, the pid files and job queue, the journaled deletion and the archive move.
#include "orvane/desktop/meeting_delete_work.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/desktop/finished_output.hpp"
#include "orvane/desktop/main_window.hpp"
#include "orvane/desktop/recording_blocker.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::desktop::commands {

namespace {

namespace fs = std::filesystem;
namespace md = note::meeting_delete;

using Answer = std::expected<std::string, md::DeleteError>;

std::unexpected<md::DeleteError> failed(std::string text) {
  return std::unexpected(md::DeleteError(md::DeleteError::Message{std::move(text)}));
}

// A note of the Library: a named Markdown file, reached through no hidden folder.
bool library_note(const fs::path& relative) {
  if (relative.empty() || relative.filename().empty()) return false;
  for (const auto& part : relative)
    if (part.native().empty() || part.native().front() == '.') return false;
  return !relative.stem().empty() && markdown_name(relative.filename());
}

// Anything recording or processing, in this process or another.
bool capture_or_processing_runs() {
  if (live_recording_owner()) return true;
  if (storage::pid::read_processing_status().processing) return true;
  if (!jobs::display_jobs(1, false).empty()) return true;
  return storage::pid::inspect_pid_file(base::data_dir() / base::data_files::dictation_pid).has_value();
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

Answer delete_for_good(const MeetingDeleteRequest& request, const fs::path& note, AppState& state,
                       const MeetingDeleteServices& services) {
  const auto key = share_key(services, note);
  auto deleted = md::delete_meeting(fs::path(request.path), request.with_audio);
  if (!deleted) {
    const md::DeleteRecovery* report = deleted.error().report();
    if (report == nullptr) return std::unexpected(std::move(deleted.error()));
    // Only retired files have left the library; any other failure keeps the meeting.
    if (report->disposition == md::disposition_retired) {
      forget_share(services, key);
      dismiss_notices(note, request.path);
    }
    return std::unexpected(std::move(deleted.error()));
  }
  (void)take_latest_output(*state.latest_output, note.native());
  if (request.path != note.native()) (void)take_latest_output(*state.latest_output, request.path);
  forget_share(services, key);
  dismiss_notices(note, request.path);
  return fmt::format("Deleted: {}", request.display);
}

// Moves `file` into `archive` under the first free name; a name taken meanwhile moves
// on to the next rather than replacing what is there.
std::expected<fs::path, std::string> move_into(const fs::path& archive, const fs::path& file) {
  for (unsigned attempt = 0; attempt < 10000; ++attempt) {
    const fs::path destination = archive_destination_path(archive, file.filename(), attempt);
    auto moved = storage::policy_fs::move_entry_no_replace(file, destination);
    if (moved) return destination;
    if (moved.error().kind() != IoErrorKind::AlreadyExists) return std::unexpected(moved.error().text());
  }
  return std::unexpected(fmt::format("no free name for {} in {}", file.filename().string(), archive.string()));
}

std::expected<void, std::string> make_archive(const fs::path& archive) {
  if (::mkdir(archive.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
  struct stat st {};
  if (::lstat(archive.c_str(), &st) != 0) return std::unexpected(std::generic_category().message(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", archive.string()));
  return {};
}

bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Answer archive(const MeetingDeleteRequest& request, const fs::path& note, const fs::path& meetings,
               const MeetingDeleteServices& services) {
  const auto key = share_key(services, note);
  auto mutation = note::MeetingMutation::existing(note);
  if (!mutation) return failed(mutation.error().text());
  std::vector<fs::path> audio;
  if (request.with_audio)
    for (const auto& candidate : note::meeting_audio_artifact_paths(note))
      if (candidate != note && regular_file(candidate)) audio.push_back(candidate);
  const fs::path folder = meetings / "archive";
  if (auto made = make_archive(folder); !made) return failed(std::move(made.error()));
  if (auto moved = move_into(folder, note); !moved) return failed(std::move(moved.error()));
  for (const auto& file : audio)
    if (auto moved = move_into(folder, file); !moved) return failed(std::move(moved.error()));
  forget_share(services, key);
  jobs::dismiss_notices_for_output(note);
  return fmt::format("Archived: {}", request.display);
}

}  // namespace

fs::path archive_destination_path(const fs::path& archive, const fs::path& name, unsigned attempt) {
  if (attempt == 0) return archive / name;
  return archive / fmt::format("{} ({}){}", name.stem().string(), attempt + 1, name.extension().string());
}

Answer run_meeting_delete(const MeetingDeleteRequest& request, [[maybe_unused]] MeetingDeleteClaims claims,
                          AppState& state, const MeetingDeleteServices& services) {
  // `claims` dies with this frame, on every path out of it.
  const config::Config config = services.load_config ? services.load_config() : config::Config::load();
  auto meetings = canonical_path(config.output_dir.native());
  if (!meetings) return failed(std::move(meetings.error()));
  auto note = canonical_path(request.path);
  if (!note) return failed(std::move(note.error()));
  if (!inside_folder(*note, *meetings)) return failed(std::string(outside_library));
  if (!library_note(note->lexically_relative(*meetings))) return failed(std::string(choose_library_note));

  auto reservation = copilot::IdleCaptureDeletionReservation::acquire();
  if (!reservation)
    return std::unexpected(md::recovery_error(fs::path(request.path), request.with_audio, reservation.error().text()));
  if (capture_or_processing_runs()) return failed(std::string(meeting_delete_refusal));
  if (request.force) return delete_for_good(request, *note, state, services);
  return archive(request, *note, *meetings, services);
}

}  // namespace orvane::desktop::commands
