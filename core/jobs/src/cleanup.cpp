// Deleting and discarding what a job left, cancel requests, empty recordings and the
// note-presence test.
#include "orvane/jobs/cleanup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "orvane/base/data_paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/live/status.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/speakers/active_speaker_events.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The files a job's id names in `jobs/` that end with the record, not with the capture.
constexpr std::array<std::string_view, 4> record_files = {"json", "json.tmp", "cancel", "mov-pending"};

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

fs::path screens_of(const fs::path& audio) { return capture::screen::screens_dir_for(capture_files(audio).front()); }

bool is_directory_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// The regular files of `jobs/` named `<id>.<rest>` but for the record's own.
std::vector<fs::path> named_for(std::string_view id) {
  std::vector<fs::path> named;
  const std::string prefix = std::string(id) + ".";
  std::error_code ec;
  fs::directory_iterator it(jobs_dir(), ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator() && ++seen <= scan_entry_budget; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (std::find(record_files.begin(), record_files.end(), rest) != record_files.end()) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) named.push_back(it->path());
  }
  return named;
}

// Every file of capture_files(`audio`) and its screen-context folder, wherever they lie:
// the callers have asked whether they are this process's to remove.
void remove_capture(const fs::path& audio) {
  for (const auto& file : capture_files(audio)) remove_quietly(file);
  const fs::path screens = screens_of(audio);
  std::error_code ec;
  if (is_directory_no_follow(screens)) fs::remove_all(screens, ec);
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

std::vector<fs::path> capture_files(const fs::path& audio) {
  std::vector<fs::path> files;
  if (auto group = capture_stem_paths(audio)) {
    files = std::move(*group);
  } else {
    files.push_back(audio);
    if (auto stems = note::stem_paths_for(audio)) {
      note::push_unique_path(files, stems->first);
      note::push_unique_path(files, stems->second);
    }
  }
  const fs::path base = files.front();
  note::push_unique_path(files, live::live_transcript::coverage_path_for(base));
  if (auto speakers = speakers::active_speaker::sidecar_path(base)) note::push_unique_path(files, *speakers);
  return files;
}

void delete_capture_at(const fs::path& audio) {
  if (ours_to_change(audio)) remove_capture(audio);
}

void delete_capture_files(const ProcessingJob& job) {
  if (owns_capture_file(job, job.audio_path)) remove_capture(job.audio_path);
  for (const auto& file : named_for(job.id)) remove_quietly(file);
}

void delete_capture_locked(const ProcessingJob& job) {
  // A `.mov` still being written goes when it arrives, never into a deleted capture.
  capture::mov_handoff::discard_pending(job.id);
  auto lock = capture::mov_handoff::lock_marker(job.id);
  delete_capture_files(job);
}

void discard_job(const ProcessingJob& job, const std::optional<fs::path>& extra) {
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

std::size_t delete_captures_for_output(const fs::path& note) {
  std::size_t count = 0;
  for (const auto& job : read_archived_jobs()) {
    if (!job.output_path || !same_note_path(*job.output_path, note)) continue;
    delete_capture_locked(job);
    ++count;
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

namespace {

// Whether a file of the capture, or its screen-context folder, is still there.
bool capture_left(const fs::path& audio) {
  const auto files = capture_files(audio);
  return std::any_of(files.begin(), files.end(), [](const fs::path& file) { return base::util::exists_no_follow(file); }) ||
         is_directory_no_follow(screens_of(audio));
}

}  // namespace

std::size_t prune_empty_recordings(base::timefmt::Clock::time_point now) {
  const auto cutoff = now - empty_recording_age;
  std::size_t count = 0;
  for (const auto& job : read_archived_jobs()) {
    if (job.state != JobState::NothingToTranscribe) continue;
    if (instant(job.finished_at.value_or(job.created_at)) >= cutoff || !capture_left(job.audio_path) ||
        !owns_capture_file(job, job.audio_path))
      continue;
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
