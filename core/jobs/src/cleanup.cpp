// Deleting and discarding what a job left, cancel requests, empty recordings and the
// note-presence test.
#include "orvane/jobs/cleanup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <cerrno>

#include "orvane/base/data_paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/meeting_delete/delete.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The path a capture's screen-context folder hangs off: the call's `.mov` for a stem
// capture, else the audio itself.
fs::path screen_base(const ProcessingJob& job) {
  if (auto group = capture_stem_paths(job.audio_path)) return group->front();
  return job.audio_path;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

bool ours_to_change(const fs::path& file, std::initializer_list<fs::path> also, const config::Config* config) {
  if (base::may_change(file, also)) return true;
  std::optional<config::Config> loaded;
  if (config == nullptr) loaded = config::Config::load();
  const config::Config& settings = config != nullptr ? *config : *loaded;
  if (base::may_change(file, {settings.output_dir})) return true;
  // A watched file the Recovery Center retried goes beside its note as it did from the folder.
  return std::any_of(settings.watch.paths.begin(), settings.watch.paths.end(),
                     [&](const fs::path& folder) { return base::place_within(folder, file).has_value(); });
}

bool owns_capture_file(const ProcessingJob& job, const fs::path& file, const config::Config* config) {
  return ours_to_change(file, {job.output_path ? job.output_path->parent_path() : fs::path()}, config);
}

std::optional<std::vector<fs::path>> capture_stem_paths(const fs::path& audio) {
  const std::string name = audio.filename().string();
  for (std::string_view suffix : {std::string_view(".voice.wav"), std::string_view(".system.wav")}) {
    if (!ends_with(name, suffix) || name.size() == suffix.size()) continue;
    const std::string base = name.substr(0, name.size() - suffix.size());
    const fs::path dir = audio.parent_path();
    return std::vector<fs::path>{dir / (base + ".mov"), dir / (base + ".voice.wav"), dir / (base + ".system.wav")};
  }
  return std::nullopt;
}

void delete_capture_files(const ProcessingJob& job) {
  if (!owns_capture_file(job, job.audio_path)) return;
  if (auto group = capture_stem_paths(job.audio_path)) {
    for (const auto& member : *group) remove_quietly(member);
  } else {
    remove_quietly(job.audio_path);
  }
  const fs::path screens = capture::screen::screens_dir_for(screen_base(job));
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(screens, ec))) fs::remove_all(screens, ec);
}

void delete_capture_locked(const ProcessingJob& job) {
  auto lock = capture::mov_handoff::lock_marker(job.id);
  delete_capture_files(job);
}

void discard_job(const ProcessingJob& job, const std::optional<fs::path>& extra) {
  capture::mov_handoff::discard_pending(job.id);
  delete_capture_locked(job);
  for (const auto& note : {job.output_path, extra}) {
    if (!note || !base::util::exists_no_follow(*note)) continue;
    if (auto deleted = note::meeting_delete::delete_meeting(*note, true); !deleted)
      spdlog::warn("could not delete the discarded note job_id={}: {}", job.id, deleted.error().text());
  }
  // Under the job's lock, so an update that read the record before cannot write it back.
  {
    // Letting go of it removes its file too, now that the job has no record.
    auto lock = JobLock::take(job.id);
    remove_quietly(job_path(job.id));
    remove_quietly(job_archive_path(job.id));
    remove_quietly(cancel_path(job.id));
  }
  refresh_processing_status();
}

std::size_t cancel_jobs_for_output(const fs::path& note) {
  std::size_t count = 0;
  for (const auto& job : read_active_jobs()) {
    if (is_terminal(job.state) || !job.output_path || !same_note_path(*job.output_path, note)) continue;
    if (!base::util::write_atomic(cancel_path(job.id), "discarded\n")) continue;
    ++count;
    if (!worker_active()) discard_job(job, std::nullopt);
  }
  return count;
}

std::expected<bool, IoError> discard_empty_recording(std::string_view id) {
  auto job = load_job(id);
  if (!job || job->state != JobState::NothingToTranscribe) return false;
  delete_capture_locked(*job);
  auto dismissed = dismiss_job_notice(id);
  if (!dismissed) return std::unexpected(dismissed.error());
  return true;
}

std::size_t prune_empty_recordings(base::timefmt::Clock::time_point now) {
  const auto cutoff = now - empty_recording_age;
  std::size_t count = 0;
  for (const auto& job : read_archived_jobs()) {
    if (job.state != JobState::NothingToTranscribe) continue;
    if (instant(job.finished_at.value_or(job.created_at)) >= cutoff || !base::util::exists_no_follow(job.audio_path)) continue;
    delete_capture_locked(job);
    ++count;
  }
  return count;
}

NotePresence note_presence(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return NotePresence::Present;
  if (errno != ENOENT) return NotePresence::Unknown;
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return NotePresence::Unknown;
  ::closedir(dir);
  return NotePresence::Gone;
}

std::string panic_message(const std::exception_ptr& payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
  }
  return "panic payload was not a string";
}

bool follow_note_into_archive(const ProcessingJob& job, const fs::path& note, const config::Config& config) {
  if (note.filename().empty()) return false;
  const fs::path archived = config.output_dir / "archive" / note.filename();
  const NotePresence copy = note_presence(archived);
  if (copy == NotePresence::Present) {
    ProcessingJob moved = job;
    moved.output_path = archived;
    preserve_capture_locked(moved, config);
    return true;
  }
  if (copy == NotePresence::Gone || note_presence(config.output_dir / "archive") == NotePresence::Gone) {
    delete_capture_locked(job);
    return true;
  }
  return false;
}

}  // namespace orvane::jobs
